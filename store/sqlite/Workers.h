#pragma once

#include <QFuture>
#include <QtGlobal>

#include <atomic>
#include <functional>

class QThreadPool;

// The pool for the ledger's long work off the GUI thread (looks over the
// file, reports, month totals, copies, imports). Qt's own painting hands
// pieces of large fills to the global pool and waits for them, so a long
// read there held every repaint of the window until it ended.
QThreadPool *ledgerWorkers();

// What long work on a worker counts as it goes, and the caller's wish that it stop.
struct WorkerCounters {
    std::atomic<qint64> done{0};
    std::atomic_bool stop{false};
};

// Waits for work on a worker. On the thread of the windows its event loop
// turns meanwhile, user input held back (delivered afterwards), so the windows
// keep painting and nothing else begins a change; elsewhere it simply waits.
void awaitWorker(QFuture<void> running);

// Runs `work` on a worker while the calling thread waits with its event loop
// turning, so the windows keep painting; user input is held back meanwhile
// (delivered afterwards), so nothing else begins a change. `progress` is told
// 0 before the work begins and then, about every 50 ms, what `work` counted;
// when it returns false, `stop` is set for `work` to see. Whatever `work` throws is thrown here. Without an
// application (a command-line tool) the thread simply waits.
void runOnWorker(const std::function<void(WorkerCounters &counters)> &work,
                 const std::function<bool(qint64 done)> &progress = {});
