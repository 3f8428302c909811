#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>

// The waits of the link managers. Tests shorten them and drive the clock; the bridge uses the
// defaults.
struct LinkTimings
{
    using ms = std::chrono::milliseconds;

    ms checkInterval{3000};     // periodic check of every watched device

    // Serial lines: earliest next opening attempt after ...
    ms retryAttempt{10000};     // ... an attempt began (stands for Bluetooth channels)
    ms retryFailure{2000};      // ... an ordinary failure
    ms retryNotPresent{3000};   // ... the line was not enumerated
    ms retryBusy{30000};        // ... another process held the line
    ms reopenDelay{750};        // an edited device's line is reopened no earlier than this ...
    ms recheckDelay{800};       // ... by an extra check this long after the edit
    ms readTimeout{500};        // blocking read of the background reader

    // TCP links.
    ms connectTimeout{4000};
    ms retryUnreachable{3000};

    // Monotonic clock in milliseconds for the retry times; empty means the steady clock.
    std::function<qint64()> nowMs;

    qint64 now() const
    {
        if (nowMs)
            return nowMs();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};
