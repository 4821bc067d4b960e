#pragma once

#include "store/backup/LedgerRestore.h"
#include "store/document/WorkerLedger.h"

#include <QString>

// The backup window's operations on the open ledger's file: where its copies
// are kept, a copy made now, and a restore checked and swapped in. The ledger
// comes from the document (taken on the GUI thread); each runs where the
// window runs it. Throw StoreError.
namespace LedgerBackups {

// The folder the copies of this ledger are kept in.
QString folder(const WorkerLedger &ledger);
// The target is the ledger's own file.
bool isLedgerItself(const WorkerLedger &ledger, const QString &target);
// Copies the ledger to target, a few pages at a time on a connection of its
// own, starting over when a change comes meanwhile, so the copy is one whole
// ledger; it appears under its name only when complete. stop true ends it,
// leaving nothing (throws StoreError with no text).
void copy(const WorkerLedger &ledger, const QString &target, const LedgerRestore::Stop &stop);
// Checks a file to restore, on a private copy beside the ledger (LedgerRestore::check).
LedgerRestore::Summary check(const WorkerLedger &ledger, const QString &file, const LedgerRestore::Stop &stop);
// Removes the private copy of a restore not wanted after all.
void dropChecked(const WorkerLedger &ledger);
// Swaps the checked copy in; returns where the ledger before it was kept (LedgerRestore::swapIn).
QString swapIn(const WorkerLedger &ledger);

} // namespace LedgerBackups
