#pragma once

#include <QString>

#include <chrono>

// Every wait of the link to the service. The defaults are the production values; tests shorten
// them.
struct ServiceTimings
{
    using milliseconds = std::chrono::milliseconds;

    milliseconds pingInterval{20'000};       // a ping still unanswered at the next one closes the link
    milliseconds openTimeout{20'000};        // an opening (TCP, TLS, upgrade) not done by then is given up
    milliseconds loginTimeout{10'000};       // tryLogin gives up after this
    milliseconds lostLinkReport{1'000};      // a lost link is reported this much later
    milliseconds backoffUnit{1'000};         // reconnect delays: 1, 2, 4, 8, 16, 30, 30, … units
    milliseconds fatalLoginRetry{30'000};    // the earliest retry after a refused login
    milliseconds askHeartbeat{10'000};       // "busy" frames while an Ask is worked on
    milliseconds minAskBudget{900'000};      // an Ask's budget is never shorter than this
    milliseconds requestTimeout{8'000};      // register, unregister, names
    milliseconds ediTimeout{60'000};         // edi

    // A wait as the log writes it: seconds, with a fraction only when there is one.
    static QString secondsText(milliseconds duration)
    {
        return QString::number(static_cast<double>(duration.count()) / 1000.0);
    }
};
