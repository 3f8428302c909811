#pragma once

#include "platform/RfcommChannel.h"

#include <QList>

#include <optional>

// The RFCOMM channel for tests: records every request and leaves it unanswered until the test
// answers it (answer(), or `autoAnswer` for every request).
class FakeRfcommChannel : public RfcommChannel
{
    Q_OBJECT
public:
    struct Request
    {
        QString method;
        QVariantMap arguments;
        std::function<void(Reply)> done;
    };
    QList<Request> requests;
    std::function<std::optional<Reply>(const Request &)> autoAnswer;

    void call(const QString &method, const QVariantMap &arguments, std::function<void(Reply)> done) override
    {
        requests.append(Request{method, arguments, std::move(done)});
        if (autoAnswer) {
            if (const std::optional<Reply> reply = autoAnswer(requests.last()))
                answer(requests.size() - 1, *reply);
        }
    }

    void answer(qsizetype index, const Reply &reply)
    {
        if (auto done = requests[index].done) {
            requests[index].done = nullptr;
            done(reply);
        }
    }

    void sendEvent(const QVariant &message) { Q_EMIT event(message); }
};
