#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <optional>

// The command side of the bridge's command socket (ControlServer): one request, one answer.
// ask() blocks: it serves the short-lived command-line commands, which have nothing else to do.
class ControlClient
{
public:
    struct Result
    {
        bool reached = false;             // a bridge listened and answered
        std::optional<QJsonObject> answer; // its answer
        QString error;                    // why there is none
    };

    // Sends `request` to the bridge listening at `socketPath` and waits up to `timeoutMs` for
    // the answer. Not reached when nothing listens there.
    static Result ask(const QString &socketPath, const QJsonObject &request, int timeoutMs = 60'000);
    // The same without blocking the event loop, for callers that keep serving events meanwhile
    // (and for a bridge in the same process, as in tests).
    static QCoro::Task<Result> request(QString socketPath, QJsonObject request, std::chrono::milliseconds limit);
};
