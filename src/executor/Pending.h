#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

// A value that arrives once and is awaited by at most one coroutine. Only the first complete()
// counts. The waiting coroutine is resumed from the event loop, never inside complete(): whoever
// completes it (a chunk handler, a timer) has returned before the waiter runs on and may tear
// that handler down. Copies share one state, so a copy can be handed to a callback.
template <typename T>
class Pending
{
    struct State
    {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };

public:
    Pending() : state(std::make_shared<State>()) {}

    bool isDone() const { return state->value.has_value(); }

    void complete(T value) const
    {
        if (state->value)
            return;
        state->value = std::move(value);
        if (std::coroutine_handle<> waiter = std::exchange(state->waiter, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }

    auto operator co_await() const
    {
        struct Awaiter
        {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> waiter) noexcept { state->waiter = waiter; }
            T await_resume() { return std::move(*state->value); }
        };
        return Awaiter{state};
    }

private:
    std::shared_ptr<State> state;
};

// A one-shot timer that completes a Pending with a given value. It belongs to the waiting
// coroutine's frame, so it goes away with the wait.
class PendingTimeout
{
public:
    template <typename T>
    PendingTimeout(const Pending<T> &pending, std::chrono::milliseconds after, T value)
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [pending, value] { pending.complete(value); });
        timer.start(after);
    }

    void stop() { timer.stop(); }

private:
    QTimer timer;
};

// Waits `duration` on the event loop.
inline auto sleepOnLoop(std::chrono::milliseconds duration)
{
    struct Sleep
    {
        Pending<bool> done;
        std::unique_ptr<PendingTimeout> timeout;
        explicit Sleep(std::chrono::milliseconds d) : timeout(std::make_unique<PendingTimeout>(done, d, true)) {}
        auto operator co_await() const { return done.operator co_await(); }
    };
    return Sleep(duration);
}
