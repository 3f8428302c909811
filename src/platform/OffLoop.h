#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QThread>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// Runs a blocking OS call (a file system that may hang on a dead network mount, a print server, a
// device node) on a thread of its own and resumes the awaiting coroutine on the event loop when it
// is done. `work` must not touch objects of the event-loop thread and must not log: it gets values
// and returns one. Exceptions thrown by `work` are rethrown to the awaiter.
//
// A wait that is abandoned (the awaiting coroutine destroyed) leaves the thread to finish on its
// own; it deletes itself then.
template <typename T>
QCoro::Task<T> runOffLoop(std::function<T()> work)
{
    struct Shared
    {
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto shared = std::make_shared<Shared>();
    QThread *thread = QThread::create([work = std::move(work), shared] {
        try {
            shared->value.emplace(work());
        } catch (...) {
            shared->error = std::current_exception();
        }
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);

    struct Finished
    {
        QThread *thread;
        QObject *context; // lives in the coroutine frame: a resume queued for a dead frame is dropped with it
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter)
        {
            // Connected before the start, so the end cannot slip past unseen.
            QObject::connect(thread, &QThread::finished, context, [waiter] { waiter.resume(); },
                             Qt::QueuedConnection);
            thread->start();
        }
        void await_resume() const noexcept {}
    };
    QObject context;
    co_await Finished{thread, &context};

    if (shared->error)
        std::rethrow_exception(shared->error);
    co_return std::move(*shared->value);
}
