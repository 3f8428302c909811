#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The command side of the bridge's command socket (ControlServer): one request, one answer.
// It blocks: it serves the short-lived command-line commands, which have nothing else to do.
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
};
