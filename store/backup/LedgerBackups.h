#pragma once

#include "store/backup/LedgerRestore.h"
#include "store/document/WorkerLedger.h"

#include <QString>

// The backup window's operations on the open ledger: where its copies are
// kept and a copy made now (a restore is LedgerRestore::restore). The ledger
// comes from the document (taken on the GUI thread); each runs where the
// window runs it. Throw StoreError. A family ledger on a server keeps its
// copies where the file ledger of the current folder keeps its own.
namespace LedgerBackups {

// The folder the copies of this ledger are kept in.
QString folder(const WorkerLedger &ledger);
// The target is the ledger's own file.
bool isLedgerItself(const WorkerLedger &ledger, const QString &target);
// Copies the ledger to target, a few pages at a time on a connection of its
// own, starting over when a change comes meanwhile, so the copy is one whole
// ledger; it appears under its name only when complete. stop true ends it,
// leaving nothing (throws StoreError with no text). From a server: one
// snapshot copied into a new file (its count and sum compared), while others
// keep writing; 取消 is heard before the rename. In the backup folder the
// copies beyond those kept go, as after a day's copy.
void copy(const WorkerLedger &ledger, const QString &target, const LedgerRestore::Stop &stop);
// A server ledger saved as a file at target: one snapshot copied into a new
// file (its count and sum compared), which appears under its name only when
// complete; the copy() of a server ledger, and the household server's backup.
void saveServerLedger(const Location &server, const QString &target, const LedgerRestore::Stop &stop = {});

} // namespace LedgerBackups
