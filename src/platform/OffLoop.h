#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QThread>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// The end of one off-loop call, announced from the thread that ran it. The object belongs to no
// thread, so whichever side lets go of it last may delete it.
class OffLoopDone : public QObject
{
    Q_OBJECT
public:
    OffLoopDone() { moveToThread(nullptr); }

Q_SIGNALS:
    void finished();
};

// Where an off-loop call runs. Work that should run beside other off-loop work, not after it on
// the same thread, takes a lane of its own: the shared threads pick up queued calls in turn, so
// two calls started together often run one after the other on one thread.
enum class OffLoopLane
{
    Shared,
    Separate, // a kept thread of its own (the EDI batch's reads, beside its moves)
};

// Runs `job` on a kept worker thread of its lane when one is free, else on a thread of its own: a
// call that hangs (a dead network mount) holds only its own thread, and a run of short calls does
// not pay for a new thread each.
void startOffLoop(std::function<void()> job, OffLoopLane lane = OffLoopLane::Shared);

// Runs a blocking OS call (a file system that may hang on a dead network mount, a print server, a
// device node) off the event loop and resumes the awaiting coroutine on the event loop when it is
// done. `work` must not touch objects of the event-loop thread and must not log: it gets values
// and returns one. Exceptions thrown by `work` are rethrown to the awaiter.
//
// A wait that is abandoned (the awaiting coroutine destroyed) leaves the call to finish on its own.
template <typename T>
QCoro::Task<T> runOffLoop(std::function<T()> work, OffLoopLane lane = OffLoopLane::Shared)
{
    struct Shared
    {
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto shared = std::make_shared<Shared>();
    auto done = std::make_shared<OffLoopDone>();

    // The awaiter holds pointers only, and is a named variable: GCC 12 may destroy a temporary of a
    // co_await expression twice.
    struct Finished
    {
        std::function<void()> *job;
        OffLoopLane lane;
        OffLoopDone *done;
        QObject *context; // lives in the coroutine frame: a resume queued for a dead frame is dropped with it
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter)
        {
            // Connected before the start, so the end cannot slip past unseen.
            QObject::connect(done, &OffLoopDone::finished, context, [waiter] { waiter.resume(); },
                             Qt::QueuedConnection);
            startOffLoop(std::move(*job), lane);
        }
        void await_resume() const noexcept {}
    };
    std::function<void()> job = [work = std::move(work), shared, done] {
        try {
            shared->value.emplace(work());
        } catch (...) {
            shared->error = std::current_exception();
        }
        Q_EMIT done->finished();
    };
    QObject context;
    Finished finished{&job, lane, done.get(), &context};
    co_await finished;

    if (shared->error)
        std::rethrow_exception(shared->error);
    co_return std::move(*shared->value);
}
