#include "store/engine/Workers.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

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
