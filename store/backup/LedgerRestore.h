#pragma once

#include <QString>

class StoreConnection;

// Bringing back a copy of the ledger: the copy is looked over and read, never
// written, moved or changed; what replaces the ledger is a fresh copy of it.
namespace LedgerRestore {

struct Summary {
    qint64 records = 0;
    double total = 0;   // the exact sum of every amount
};

// Reads how many records a ledger copy holds and their total, read-only and
// without looking it over. Throws StoreError.
Summary summary(const QString &file);

// Looks a copy over as the program does when it opens the ledger (the whole
// file, the table qian and its fields), read-only, and refuses the ledger
// itself. Throws StoreError saying what is wrong; the file's bytes are
// unchanged either way.
Summary check(const QString &file, const QString &ledgerFile);

// Replaces the connection's ledger with a copy of `file`: the current ledger
// is first kept in the backup folder (its path is returned), then the copy,
// synced under a temporary name, is renamed over the ledger. The connection
// is left closed; it reopens on its next use. Throws StoreError, leaving the
// ledger as it was.
QString restore(StoreConnection &connection, const QString &file);

} // namespace LedgerRestore
