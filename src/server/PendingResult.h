#pragma once

#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

// A result that one side settles once and a coroutine awaits, optionally with a time limit.
// Copies share one state. Only the first settle() counts, so a request that can end in several
// ways (answer, disconnect, time-out) reports only its first outcome.
//
// The waiter is always resumed from the event loop, never from inside settle(): whoever
// settles (an acknowledgement handler, a socket signal) finishes its own work before the
// waiting coroutine runs on and perhaps ends the object that settled it. The waiting
// coroutine holds the state, so it is resumed even when every other copy is gone.
template <typename T>
class PendingResult
{
    struct State
    {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
        QTimer *wake = nullptr; // resumes the waiter: at once after settle(), or at the limit

        ~State()
        {
            if (wake) {
                wake->stop();
                wake->deleteLater(); // may be running its own timeout signal right now
            }
        }
    };

public:
    PendingResult() : state(std::make_shared<State>()) {}

    bool isSettled() const { return state->value.has_value(); }

    // Stores the value unless one is already there. Returns whether this call settled it.
    bool settle(T value) const
    {
        if (state->value)
            return false;
        state->value = std::move(value);
        if (state->waiter)
            arm(state, std::chrono::milliseconds(0));
        return true;
    }

    class Awaiter
    {
    public:
        Awaiter(std::shared_ptr<State> state, std::chrono::milliseconds limit)
            : s(std::move(state)), limit(limit)
        {
        }
        bool await_ready() const noexcept { return s->value.has_value() || limit.count() == 0; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            s->waiter = handle;
            if (limit.count() > 0)
                arm(s, limit);
        }
        // The value, or nothing when the limit passed first.
        std::optional<T> await_resume()
        {
            s->waiter = {};
            if (s->wake)
                s->wake->stop();
            return s->value;
        }

    private:
        std::shared_ptr<State> s;
        std::chrono::milliseconds limit;
    };

    // co_await result.wait(limit): the value, or nothing when `limit` passed first. A negative
    // limit waits for ever. One waiter at a time.
    Awaiter wait(std::chrono::milliseconds limit = std::chrono::milliseconds(-1)) const
    {
        return Awaiter(state, limit);
    }

private:
    static void arm(const std::shared_ptr<State> &s, std::chrono::milliseconds after)
    {
        if (!s->wake) {
            s->wake = new QTimer;
            s->wake->setSingleShot(true);
            s->wake->setTimerType(Qt::PreciseTimer); // a limit is never cut short
            QObject::connect(s->wake, &QTimer::timeout, [weak = std::weak_ptr<State>(s)] {
                if (const std::shared_ptr<State> alive = weak.lock())
                    if (const std::coroutine_handle<> handle = std::exchange(alive->waiter, {}))
                        handle.resume();
            });
        }
        s->wake->start(after);
    }

    std::shared_ptr<State> state;
};
