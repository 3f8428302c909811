#include "platform/OffLoop.h"

#include <QThreadPool>

namespace {

// A pool whose idle threads end after a while.
QThreadPool *keptPool(int threads)
{
    auto *made = new QThreadPool;
    made->setMaxThreadCount(threads);
    made->setExpiryTimeout(30'000);
    return made;
}

QThreadPool &keptWorkers()
{
    // A handful of threads covers the bridge's calls side by side (EDI, presence, printing, shared
    // folders).
    static QThreadPool *pool = keptPool(8);
    return *pool;
}

QThreadPool &separateLane()
{
    static QThreadPool *pool = keptPool(1);
    return *pool;
}
} // namespace

void startOffLoop(std::function<void()> job, OffLoopLane lane)
{
    QThreadPool &pool = lane == OffLoopLane::Separate ? separateLane() : keptWorkers();
    if (pool.tryStart(job))
        return;
    QThread *thread = QThread::create(std::move(job));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}
