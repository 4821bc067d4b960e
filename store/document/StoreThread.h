#pragma once

#include "store/api/LedgerStore.h"
#include "store/sqlite/Workers.h"

#include <QFuture>
#include <QObject>
#include <QPromise>

#include <exception>
#include <functional>
#include <memory>

class QThread;

// The open ledger's store connection on a thread of its own: every operation
// runs there, one after another in the order asked, so the window's thread
// never waits on the disk or the network. The connection is made by the first
// operation (and again by the next one after it failed to open); what it says
// about changes, a lost server and its return is said here, on the windows' thread.
class StoreThread : public QObject
{
    Q_OBJECT
public:
    explicit StoreThread(const Location &location, QObject *parent = nullptr);
    ~StoreThread() override;

    const Location &location() const { return m_location; }

    // Runs work on the store's thread; the future holds its result, or the StoreError it threw.
    template <class T>
    QFuture<T> start(std::function<T(LedgerStore &)> work)
    {
        auto promise = std::make_shared<QPromise<T>>();
        QFuture<T> future = promise->future();
        promise->start();
        post([this, promise, work = std::move(work)] {
            try {
                if constexpr (std::is_void_v<T>)
                    work(store());
                else
                    promise->addResult(work(store()));
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

    // start() and wait for it with the windows painting (user input held back meanwhile).
    template <class T>
    T call(std::function<T(LedgerStore &)> work)
    {
        QFuture<T> running = start<T>(std::move(work));
        awaitWorker(QFuture<void>(running));
        if constexpr (std::is_void_v<T>)
            running.waitForFinished();   // rethrows what the work threw
        else
            return running.result();
    }

signals:
    void changed(const LedgerChange &change);
    void connectionLost(const QString &detail);
    void connectionBack();

private:
    void post(std::function<void()> job);
    LedgerStore &store();   // on the store's thread only; throws StoreError

    Location m_location;
    QThread *m_thread;
    QObject *m_context;                    // lives on m_thread: jobs are queued to it
    std::unique_ptr<LedgerStore> m_store;  // made, used and destroyed on m_thread
};
