#pragma once

#include <QDate>
#include <QString>

#include <functional>

class StoreConnection;

// Bringing back a copy of the ledger. The chosen file is only ever read:
// its bytes are copied beside the ledger (qian.mdb.restoring), and that
// private copy is what is looked over and what becomes the ledger, so
// nothing is written to the chosen file nor created beside it.
namespace LedgerRestore {

struct Summary {
    qint64 records = 0;
    double total = 0;   // the exact sum of every amount
    QDate lastDay;      // the latest day it holds records for; invalid when empty
};

// Asked between pieces of a long read: (done, total); true stops the work,
// which then throws StoreError with an empty message.
using Stop = std::function<bool(qint64 done, qint64 total)>;

// How many records a copy holds, their total and its last day, read from a
// file opened immutable (nothing created beside it). Throws StoreError.
Summary summary(const QString &file, const Stop &stop = {});

// The private copy a check prepares beside the ledger.
QString incomingOf(const QString &ledgerFile);

// Copies `file` beside the ledger and looks the copy over: a whole file, the
// table qian as the program makes it (its seven fields and its checks), no
// view or trigger, no index on qian but the program's, every record within
// the checks. Refuses the ledger itself. Throws StoreError saying why in
// Chinese (and removes the copy); on success the copy stays for restore().
// May run on any thread.
Summary check(const QString &file, const QString &ledgerFile, const Stop &stop = {});

// Puts the copy check() prepared in place of the ledger at `ledgerFile`
// (whose program connection the caller has closed); returns where the
// replaced ledger is kept. May run on any thread. Throws StoreError: before
// the swap the ledger is as it was; after it, the message says so and
// where the old ledger is.
QString swapIn(const QString &ledgerFile);

// check(), then close the connection and swapIn(). The connection reopens on its next use.
QString restore(StoreConnection &connection, const QString &file);

// What a killed restore or backup left (the private copy, pieces in the
// backup folder): removed when the program starts.
void removeLeftovers(const QString &ledgerFile);

} // namespace LedgerRestore
