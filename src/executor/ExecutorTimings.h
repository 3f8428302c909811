#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>

// The executor's waits. Tests shorten them; the bridge uses the defaults.
struct ExecutorTimings
{
    using ms = std::chrono::milliseconds;

    ms replyTimeout{5000};   // reply reader: no complete frame within this ends the command
    ms tremolListen{300};    // clearing: how long one 0x09 is listened to
    ms tremolPause{200};     // clearing: pause before the next attempt
    ms keepAliveTick{2000};  // probing tick
    ms printecAckWait{3000}; // Printec: acknowledgement wait after each write

    // A device that answered within this long is not probed again.
    std::chrono::microseconds answerFresh{9'999'999};

    // Monotonic clock in microseconds for the answer times; empty means the steady clock.
    std::function<qint64()> nowMicros;

    qint64 now() const
    {
        if (nowMicros)
            return nowMicros();
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};
