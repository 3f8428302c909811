#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

// A value that one side settles once and one coroutine awaits, with or without a time limit:
// a reply, an acknowledgement, a turn in a queue. Copies share one state, so a copy can be handed
// to a callback. Only the first settle() counts, so a request that can end in several ways
// (answer, disconnect, time-out) reports only its first outcome.
//
// The waiter is always resumed from the event loop, never from inside settle() or the limit's
// timer: whoever settles (a chunk handler, an acknowledgement, a socket signal) finishes its own
// work before the waiting coroutine runs on and perhaps ends the object that settled it. A waiter
// whose coroutine is destroyed meanwhile is never resumed.
//
// Limits run on a precise timer: a protocol deadline is never cut short (a coarse timer may fire
// up to 5 % early).
template <typename T>
class PendingResult
{
    struct State
    {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
        bool wakeQueued = false;
        bool expired = false; // the waiter's limit passed before a value came
    };

    // Resumes the waiter from the event loop, once.
    static void queueWake(const std::shared_ptr<State> &s)
    {
        if (!s->waiter || s->wakeQueued)
            return;
        s->wakeQueued = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak = std::weak_ptr<State>(s)] {
                if (const std::shared_ptr<State> alive = weak.lock()) {
                    alive->wakeQueued = false;
                    if (const std::coroutine_handle<> handle = std::exchange(alive->waiter, {}))
                        handle.resume();
                }
            },
            Qt::QueuedConnection);
    }

public:
    PendingResult() : state(std::make_shared<State>()) {}

    bool isSettled() const { return state->value.has_value(); }
    // Settled, or its waiter's limit has passed: nothing that comes now reaches the waiter.
    bool isDone() const { return state->value.has_value() || state->expired; }

    // Stores the value unless one is already there. Returns whether this call settled it.
    bool settle(T value) const
    {
        if (state->value)
            return false;
        state->value = std::move(value);
        queueWake(state);
        return true;
    }

    class Awaiter
    {
    public:
        Awaiter(std::shared_ptr<State> state, std::chrono::milliseconds limit) : s(std::move(state)), limit(limit) {}
        // Moved only before it waits (the coroutine machinery may pass it on); the limit's timer
        // is made when the wait begins.
        Awaiter(Awaiter &&other) noexcept
            : s(std::move(other.s)), limit(other.limit), own(std::exchange(other.own, {})), timer(std::move(other.timer))
        {
        }
        Awaiter(const Awaiter &) = delete;
        Awaiter &operator=(const Awaiter &) = delete;
        Awaiter &operator=(Awaiter &&) = delete;
        ~Awaiter()
        {
            // A coroutine destroyed while it waits must not be resumed by a wake still queued.
            if (s && own && s->waiter == own)
                s->waiter = {};
        }

        bool await_ready() const noexcept { return s->value.has_value() || limit.count() == 0; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            own = handle;
            s->waiter = handle;
            if (limit.count() > 0) {
                timer = std::make_unique<QTimer>();
                timer->setSingleShot(true);
                timer->setTimerType(Qt::PreciseTimer);
                QObject::connect(timer.get(), &QTimer::timeout, [this] {
                    if (!s->value)
                        s->expired = true;
                    queueWake(s);
                });
                timer->start(limit);
            }
        }
        // The value, or nothing when the limit passed first.
        std::optional<T> await_resume()
        {
            if (timer)
                timer->stop();
            if (s->expired)
                return std::nullopt;
            return s->value;
        }

    private:
        std::shared_ptr<State> s;
        std::chrono::milliseconds limit;
        std::coroutine_handle<> own;
        std::unique_ptr<QTimer> timer;
    };

    // co_await result.wait(limit): the value, or nothing when `limit` passed first. A negative
    // limit waits for ever; a zero limit does not wait. One waiter at a time.
    Awaiter wait(std::chrono::milliseconds limit = std::chrono::milliseconds(-1)) const
    {
        return Awaiter(state, limit);
    }

    // co_await result: waits for ever and gives the value.
    auto operator co_await() const
    {
        struct Forever
        {
            Awaiter inner;
            bool await_ready() const noexcept { return inner.await_ready(); }
            void await_suspend(std::coroutine_handle<> handle) { inner.await_suspend(handle); }
            T await_resume() { return std::move(*inner.await_resume()); }
        };
        return Forever{Awaiter(state, std::chrono::milliseconds(-1))};
    }

private:
    std::shared_ptr<State> state;
};
