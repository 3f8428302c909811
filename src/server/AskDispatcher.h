#pragma once

#include "common/Records.h"
#include "server/ServiceTimings.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class FrameChannel;

// The service's Asks: each goes to the ask handler under a time budget, is kept alive towards
// the service with a "busy" frame every heartbeat interval while it runs, and is answered
// exactly once: with the handler's result, with the handler's failure, or as a failure when its
// budget runs out (a result after that is logged and dropped).
class AskDispatcher : public QObject
{
    Q_OBJECT
public:
    using milliseconds = std::chrono::milliseconds;
    // Works on one Ask; a thrown std::exception is answered as a failure.
    using AskHandler = std::function<QCoro::Task<CommandResult>(const QString &serialId, const Ask &ask)>;

    // `handler` is read at each Ask (an empty one refuses it); it and `channel` outlive this.
    AskDispatcher(FrameChannel &channel, const AskHandler &handler, const ServiceTimings &timings,
                  QObject *parent = nullptr);
    ~AskDispatcher() override;

    // An "ask" frame from the service.
    void handleAsk(const QString &id, const QJsonObject &frame);

    // How long an Ask may take: its `timeout` in whole seconds, but never less than `floor`
    // and never more than maxAskBudget.
    static milliseconds askBudgetFor(const Ask &ask, milliseconds floor = std::chrono::seconds(900));
    // The longest Ask budget (the longest a Qt timer can wait); larger timeouts are cut to it.
    static constexpr milliseconds maxAskBudget{std::chrono::hours(24 * 24)};

private:
    struct AskReply;

    QCoro::Task<> _runAsk(QString id, QString serial, Ask ask, std::shared_ptr<AskReply> reply);
    void _reply(const std::shared_ptr<AskReply> &reply, const std::optional<QString> &error,
                const QVariantMap &data);
    static QVariantMap _askErrorPayload(const QString &serial);
    void timerEvent(QTimerEvent *event) override;

    FrameChannel &channel;
    const AskHandler &handler;
    const ServiceTimings &timings;
    // The heartbeat and budget timers of the Asks in work, by timer id. Plain timer ids rather
    // than a QTimer pair per Ask: an Ask costs no objects, connections or deferred deletes.
    QHash<int, std::shared_ptr<AskReply>> askTimers;
};
