#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

// One https request of the update service with a fresh client, the bridge's certificate checks,
// no redirect that leaves https, and a time limit for each stage of the exchange: the
// connection (TCP and TLS), the answer's headers, then the body.
class UpdateRequest
{
public:
    struct Limits
    {
        std::chrono::milliseconds connect; // at most `open`
        std::chrono::milliseconds open;
        std::chrono::milliseconds rest;
    };

    struct Answer
    {
        int status = 0;
        QByteArray body;
        std::optional<qint64> length; // the declared Content-Length
    };

    // `verb` is "GET" or "HEAD". Throws UpdateError for anything but an HTTP answer. With `sink`,
    // the body of a 200 answer goes there chunk by chunk (false aborts the request) and
    // `limits.rest` bounds the wait for each chunk; without, `limits.rest` bounds the whole body,
    // which may not exceed 1 MiB.
    static QCoro::Task<Answer> run(QByteArray verb, QUrl target, Limits limits,
                                   std::function<bool(const QByteArray &)> sink = {});
};
