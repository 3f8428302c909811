#pragma once

#include "account/HomeController.h"
#include "server/SocketService.h"

#include <chrono>

// The waits of the bridge's services cut to test size: every wait of a test stays well under a
// second, except those a test looks at on purpose.
inline SocketService::Timings testSocketTimings()
{
    using namespace std::chrono_literals;
    SocketService::Timings t;
    t.pingInterval = 60s; // pings are tested on their own
    t.loginTimeout = 5s;
    t.lostLinkReport = 150ms;
    t.backoffUnit = 5ms;
    t.fatalLoginRetry = 30s;
    t.askHeartbeat = 60s;
    t.minAskBudget = 60s;
    t.requestTimeout = 5s;
    t.ediTimeout = 5s;
    return t;
}

inline HomeTimings testHomeTimings()
{
    using namespace std::chrono_literals;
    HomeTimings t;
    t.socket = testSocketTimings();
    t.executor.replyTimeout = 400ms;
    t.executor.keepAliveTick = 100ms;
    t.links.checkInterval = 100ms;
    t.links.retryUnreachable = 50ms;
    t.links.retryFailure = 50ms;
    t.links.retryNotPresent = 50ms;
    t.links.connectTimeout = 2s;
    t.presenceInterval = 100ms;
    t.ediTick = 100ms;
    t.ediPace = 0ms;
    return t;
}
