#include "store/sqlite/Workers.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>

QThreadPool *ledgerWorkers()
{
    // As many at once as the global pool ran them before.
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        return made;
    }();
    return pool;
}

namespace {

bool onWindowsThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

} // namespace

void awaitWorker(QFuture<void> running)
{
    if (onWindowsThread() && !running.isFinished()) {
        QEventLoop loop;
        QFutureWatcher<void> watcher;
        QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(running);
        if (!running.isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    running.waitForFinished();
}

void runOnWorker(const std::function<void(WorkerCounters &counters)> &work, const std::function<bool(qint64 done)> &progress)
{
    WorkerCounters counters;
    // Told once before the work begins: a caller may stop it from the start.
    if (progress && !progress(0))
        counters.stop = true;
    std::exception_ptr failure;
    // Everything the worker touches lives on this frame, which is left only once it has ended.
    QFuture<void> running = QtConcurrent::run(ledgerWorkers(), [&work, &counters, &failure] {
        try {
            work(counters);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    QTimer tell;
    if (progress && onWindowsThread()) {
        QObject::connect(&tell, &QTimer::timeout, [&] {
            if (!counters.stop && !progress(counters.done))
                counters.stop = true;
        });
        tell.start(50);
    }
    awaitWorker(running);
    if (failure)
        std::rethrow_exception(failure);
}
