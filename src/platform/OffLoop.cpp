#include "platform/OffLoop.h"

#include <QThreadPool>

namespace {

QThreadPool &keptWorkers()
{
    // A handful of threads covers the bridge's calls side by side (EDI, presence, printing, shared
    // folders); idle ones end after a while.
    static QThreadPool *pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(8);
        made->setExpiryTimeout(30'000);
        return made;
    }();
    return *pool;
}

QThreadPool &separateLane()
{
    static QThreadPool *pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(1);
        made->setExpiryTimeout(30'000);
        return made;
    }();
    return *pool;
}
} // namespace

void startOffLoop(std::function<void()> job)
{
    startOffLoop(std::move(job), OffLoopLane::Shared);
}

void startOffLoop(std::function<void()> job, OffLoopLane lane)
{
    QThreadPool &pool = lane == OffLoopLane::Separate ? separateLane() : keptWorkers();
    if (pool.tryStart(job))
        return;
    QThread *thread = QThread::create(std::move(job));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}
