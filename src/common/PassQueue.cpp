#include "common/PassQueue.h"

QCoro::Task<void> PassQueue::enqueue(Pass pass)
{
    ++*unfinished;
    auto link = std::make_shared<QCoro::Task<void>>(_link(tail, std::move(pass), unfinished));
    tail = link;
    co_await *link;
}

QCoro::Task<void> PassQueue::_link(std::shared_ptr<QCoro::Task<void>> previous, Pass pass,
                                   std::weak_ptr<int> unfinished)
{
    struct Done
    {
        std::weak_ptr<int> counter;
        ~Done()
        {
            if (const auto count = counter.lock())
                --*count;
        }
    } done{unfinished};

    if (previous) {
        try {
            co_await *previous;
        } catch (...) {
            // That pass's error went to its own caller.
        }
        previous.reset(); // finished links must not pile up behind the queue
        if (unfinished.expired())
            co_return;
    }
    auto running = pass();
    co_await running;
}
