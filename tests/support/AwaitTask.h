#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <utility>

// Runs the event loop until the task ends and gives its value, or rethrows its exception.
// (QCoro::waitFor never returns when the awaited task throws.)
namespace detail {
template <typename T>
QCoro::Task<std::pair<std::optional<T>, std::exception_ptr>> captureOutcome(QCoro::Task<T> &task)
{
    try {
        co_return std::make_pair(std::optional<T>(co_await task), std::exception_ptr());
    } catch (...) {
        co_return std::make_pair(std::optional<T>(), std::current_exception());
    }
}
} // namespace detail

template <typename T>
T awaitTask(QCoro::Task<T> &task)
{
    auto outcome = QCoro::waitFor(detail::captureOutcome(task));
    if (outcome.second)
        std::rethrow_exception(outcome.second);
    return std::move(*outcome.first);
}

template <typename T>
T awaitTask(QCoro::Task<T> &&task)
{
    return awaitTask(task);
}

// The same for a task without a value.
inline void awaitTask(QCoro::Task<> &task)
{
    std::exception_ptr error;
    auto capture = [&error](QCoro::Task<> &awaited) -> QCoro::Task<> {
        try {
            co_await awaited;
        } catch (...) {
            error = std::current_exception();
        }
    };
    QCoro::waitFor(capture(task));
    if (error)
        std::rethrow_exception(error);
}

inline void awaitTask(QCoro::Task<> &&task)
{
    awaitTask(task);
}
