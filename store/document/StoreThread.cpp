/*
 * Runs the ledger store on a thread of its own: each job is queued to a context object living
 * there, so jobs run one at a time in the order they were posted.
 */
#include "store/document/StoreThread.h"

#include <QMetaObject>
#include <QThread>

StoreThread::StoreThread(const Location &location, QObject *parent)
    : QObject(parent), m_location(location), m_thread(new QThread), m_context(new QObject)
{
    m_thread->setObjectName(QStringLiteral("ledger store"));
    m_context->moveToThread(m_thread);
    m_thread->start();
}

StoreThread::~StoreThread()
{
    // The store is closed where it was made, after whatever was asked before.
    QMetaObject::invokeMethod(m_context, [this] {
        m_store.reset();
        delete m_context;
        QThread::currentThread()->quit();
    }, Qt::QueuedConnection);
    // Blocks until the queued teardown has run, so no job still touches this object once it is
    // gone.
    m_thread->wait();
    delete m_thread;
}

void StoreThread::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(m_context, std::move(job), Qt::QueuedConnection);
}

LedgerStore &StoreThread::store()
{
    if (!m_store) {
        // If opening throws, m_store stays empty and the next job tries again.
        m_store = LedgerStore::open(m_location);
        // Queued across threads: heard on the windows' thread.
        connect(m_store.get(), &LedgerStore::changed, this, &StoreThread::changed);
        connect(m_store.get(), &LedgerStore::connectionLost, this, &StoreThread::connectionLost);
        connect(m_store.get(), &LedgerStore::connectionBack, this, &StoreThread::connectionBack);
    }
    return *m_store;
}
