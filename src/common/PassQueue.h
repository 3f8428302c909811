#pragma once

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

// Runs passes one after another: a pass queued while another runs (or waits) starts when the one
// before it has ended. Used by the watchers that walk something every few seconds and also on
// request (the EDI watcher, the presence manager).
//
// The task enqueue() returns ends once its own pass has run and rethrows that pass's error; the
// error reaches no other caller, and later passes run all the same. Dropping the returned task
// does not cancel the pass. When the queue is destroyed, passes that have not started yet are
// skipped; their tasks end without running them.
class PassQueue
{
public:
    using Pass = std::function<QCoro::Task<void>()>;

    PassQueue() = default;
    PassQueue(const PassQueue &) = delete;
    PassQueue &operator=(const PassQueue &) = delete;

    QCoro::Task<void> enqueue(Pass pass);
    // A pass is running or waiting for its turn.
    bool busy() const { return *unfinished > 0; }

private:
    static QCoro::Task<void> _link(std::shared_ptr<QCoro::Task<void>> previous, Pass pass,
                                   std::weak_ptr<int> unfinished);

    std::shared_ptr<QCoro::Task<void>> tail;
    // Also tells a queued link whether its queue still exists.
    std::shared_ptr<int> unfinished = std::make_shared<int>(0);
};
