#pragma once

#include <QDate>
#include <QString>

#include <functional>

class StoreConnection;
class WorkerLedger;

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

// Where each step of a restore runs and what the user says, given by the
// window; by default every step runs here and the answer is yes.
struct Steps {
    // Runs the check (a long read): on a worker, with progress and 取消.
    std::function<Summary(const std::function<Summary(const Stop &)> &check)> runCheck;
    // Asked once the copy is known sound: restore it?
    std::function<bool(const Summary &summary)> confirm;
    // Runs the swap (a file copy and a rename): on a worker, without 取消.
    std::function<QString(const std::function<QString()> &swap)> runSwap;
    // Said on the way to the swap, while the old ledger is still open (the grid lets go of its rows).
    std::function<void()> leaving;
};
struct Outcome {
    bool restored = false;   // false: the user said no; nothing changed
    Summary summary;         // what the restored ledger holds
    QString kept;            // where the ledger before it is kept
};
// The program's one restore: check() the file on a private copy, ask, let the
// connection go, swapIn(), and open the new file. A refusal or a no leaves the
// ledger as it was and no copy behind. Throws StoreError saying which ledger is in place.
Outcome restore(StoreConnection &connection, const QString &file, const Steps &steps = {});
// The same on a family ledger on a server: the file checked on a private
// copy in a temporary folder and opened as a ledger (a newer one refused),
// asked, the server's ledger saved first into the backup folder as a
// snapshot, then its records and side tables replaced by the file's in one
// transaction of the server, count and sum compared before the commit: every
// member sees the old ledger or the new one, never a mix. Steps::leaving is
// not said (the ledger stays open throughout).
Outcome restore(const WorkerLedger &ledger, const QString &file, const Steps &steps = {});
// What a killed restore or backup left (the private copy, pieces in the
// backup folder): removed when the program starts.
void removeLeftovers(const QString &ledgerFile);

} // namespace LedgerRestore
