#pragma once

#include "cli/DoctorReport.h"
#include "common/PendingResult.h"
#include "common/Records.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <variant>

// What one group of checks leaves for the later ones: the stored account and devices (read by
// the store's checks) and the running bridge (found through its command socket).
struct DoctorFindings
{
    std::optional<QString> domain; // of the stored login
    QString user;
    QList<DeviceRecord> devices;    // of the stored login's domain
    std::optional<qint64> bridgePid; // a bridge runs and answered
};

// Each check waits at most this long for what it asks; the whole run stays within seconds
// even when a share, a print server or the network does not answer.
struct DoctorLimits
{
    std::chrono::milliseconds files{3000};   // one folder on a possibly dead mount
    std::chrono::milliseconds network{4000}; // each step towards the service
    std::chrono::milliseconds printers{5000};
    std::chrono::milliseconds bridge{3000};
    std::chrono::milliseconds hotkeys{2000}; // a system that grants keys later answers within this
};

// One group of `quillmarsh doctor`'s checks. run() adds its rows to the report; it never touches
// a device beyond opening and closing its line, and writes nothing but temporary files it removes.
class DoctorChecks
{
public:
    virtual ~DoctorChecks() = default;
    virtual QCoro::Task<> run(DoctorFindings &findings, DoctorReport &report) = 0;

    // Filled by the doctor: called before a check that may take a moment, with what it checks.
    std::function<void(const QString &what)> onProgress;

protected:
    void progress(const QString &what) const
    {
        if (onProgress)
            onProgress(what);
    }
};

namespace DoctorWait {

template <typename T>
using Outcome = std::variant<T, std::exception_ptr>;

template <typename T>
QCoro::Task<> _settleWith(QCoro::Task<T> task, PendingResult<Outcome<T>> outcome)
{
    try {
        T value = co_await task;
        outcome.settle(Outcome<T>(std::in_place_index<0>, std::move(value)));
    } catch (...) {
        outcome.settle(Outcome<T>(std::in_place_index<1>, std::current_exception()));
    }
}

// The task's value, or nothing when `limit` passes first; the task then runs on unobserved
// (what it holds must outlive it, as a blocking call off the loop does). Its exception is
// rethrown here.
template <typename T>
QCoro::Task<std::optional<T>> within(QCoro::Task<T> task, std::chrono::milliseconds limit)
{
    const PendingResult<Outcome<T>> outcome;
    {
        // Dropping the handle leaves the coroutine running to its end.
        QCoro::Task<> running = _settleWith<T>(std::move(task), outcome);
    }
    std::optional<Outcome<T>> got = co_await outcome.wait(limit);
    if (!got)
        co_return std::nullopt;
    if (got->index() == 1)
        std::rethrow_exception(std::get<1>(*got));
    co_return std::optional<T>(std::move(std::get<0>(*got)));
}

} // namespace DoctorWait
