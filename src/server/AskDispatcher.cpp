#include "server/AskDispatcher.h"

#include "common/OrderedJson.h"
#include "logging/DebugPrint.h"
#include "server/FrameChannel.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// How a member of a received frame is printed in the log: texts as they are, absent or null
// as "null", anything else as its JSON.
QString printable(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isUndefined() || value.isNull())
        return u"null"_s;
    return QString::fromUtf8(OrderedJson::encodeValue(value));
}

} // namespace

// One Ask in work: its heartbeat, its budget and whether it has been answered.
struct AskDispatcher::AskReply
{
    QString id;
    QString serial;
    bool replied = false;
    int heartbeatTimer = 0;
    int budgetTimer = 0;
    milliseconds budget{0};
};

AskDispatcher::AskDispatcher(FrameChannel &channel, const AskHandler &handler, const ServiceTimings &timings,
                             QObject *parent)
    : QObject(parent), channel(channel), handler(handler), timings(timings)
{
}

AskDispatcher::~AskDispatcher() = default;

QVariantMap AskDispatcher::_askErrorPayload(const QString &serial)
{
    return {
        {u"protocol"_s, 1.1},
        {u"answer"_s, u"{}"_s},
        {u"status"_s, u"ERROR"_s},
        {u"status_bytes"_s, QVariantList()},
        {u"message"_s, u"ok"_s},
        {u"serial"_s, serial},
        {u"vendor"_s, u""_s},
    };
}

AskDispatcher::milliseconds AskDispatcher::askBudgetFor(const Ask &ask, milliseconds floor)
{
    using namespace std::chrono;
    constexpr qint64 maxSeconds = duration_cast<seconds>(maxAskBudget).count();
    const QVariant timeout = ask.value(u"timeout"_s);
    std::optional<qint64> whole; // whole seconds asked for; nothing when not a whole number
    switch (timeout.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double value = std::trunc(timeout.toDouble());
        if (std::isnan(value))
            break;
        // Beyond what a duration holds (an exponent far out of range, or infinity): the
        // longest budget, so the Ask is still answered once.
        whole = value > double(maxSeconds) ? maxSeconds : value < 0 ? -1 : qint64(value);
        break;
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort: {
        bool ok = false;
        const qint64 value = timeout.toLongLong(&ok);
        whole = ok ? value : maxSeconds; // only an unsigned value beyond qint64 fails here
        break;
    }
    default: {
        const QString text = timeout.toString().trimmed();
        bool ok = false;
        const qint64 value = text.toLongLong(&ok);
        static const QRegularExpression digits(u"^\\+?[0-9]+$"_s);
        if (ok)
            whole = value;
        else if (digits.match(text).hasMatch())
            whole = maxSeconds; // a whole number too large to hold
        break;
    }
    }
    if (!whole || *whole <= 0)
        return floor;
    const milliseconds asked = seconds(std::min(*whole, maxSeconds));
    return std::min(std::max(asked, floor), maxAskBudget);
}

void AskDispatcher::handleAsk(const QString &id, const QJsonObject &frame)
{
    if (id.isEmpty()) {
        debugPrint(u"[Socket] ASK without id — cannot reply, dropped"_s);
        return;
    }
    const QJsonValue dataValue = frame.value(u"data"_s);
    const QJsonObject data = dataValue.isObject() ? dataValue.toObject() : QJsonObject();
    const Ask ask = data.toVariantMap();
    const QString serial = data.value(u"serial"_s).isString() ? data.value(u"serial"_s).toString() : QString();
    debugPrint(u"[Socket] ASK %1 serial=%2 cmd=%3 command=%4"_s.arg(
        id, serial, printable(data.value(u"cmd"_s)), printable(data.value(u"command"_s))));

    if (!handler) {
        debugPrint(u"[Socket] ASK %1 — no handler set"_s.arg(id));
        channel.sendAck(id, _askErrorPayload(serial), u"No ask handler"_s);
        return;
    }

    auto reply = std::make_shared<AskReply>();
    reply->id = id;
    reply->serial = serial;

    // While the device works, tell the service every heartbeat interval that the Ask is alive;
    // when its budget runs out, it is answered as a failure. Both timers are precise: the budget
    // is a floor the service relies on, and a coarse timer may fire up to 5 % early (most of a
    // second of the 900-second budget).
    reply->budget = askBudgetFor(ask, timings.minAskBudget);
    reply->heartbeatTimer = startTimer(timings.askHeartbeat, Qt::PreciseTimer);
    reply->budgetTimer = startTimer(reply->budget, Qt::PreciseTimer);
    for (const int timer : {reply->heartbeatTimer, reply->budgetTimer})
        if (timer != 0)
            askTimers.insert(timer, reply);
    _runAsk(id, serial, ask, reply);
}

QCoro::Task<> AskDispatcher::_runAsk(QString id, QString serial, Ask ask, std::shared_ptr<AskReply> reply)
{
    const QPointer<AskDispatcher> self(this);
    std::optional<CommandResult> result;
    QString failure;
    try {
        result = co_await handler(serial, ask);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = u"the ask handler failed"_s;
    }
    if (!self)
        co_return;
    if (reply->replied) {
        debugPrint(u"[Socket] ASK %1 result after its budget ran out — dropped"_s.arg(id));
        co_return;
    }
    if (result) {
        debugPrint(u"[Socket] ASK %1 → ack status=%2"_s.arg(id, printable(QJsonValue::fromVariant(result->value(u"status"_s)))));
        _reply(reply, std::nullopt, *result);
    } else {
        debugPrint(u"[Socket] ASK %1 handler error: %2"_s.arg(id, failure));
        _reply(reply, failure, _askErrorPayload(serial));
    }
}

void AskDispatcher::_reply(const std::shared_ptr<AskReply> &reply, const std::optional<QString> &error,
                           const QVariantMap &data)
{
    if (reply->replied)
        return;
    reply->replied = true;
    for (const int timer : {reply->heartbeatTimer, reply->budgetTimer}) {
        if (timer != 0 && askTimers.remove(timer))
            killTimer(timer);
    }
    channel.sendAck(reply->id, data, error);
}

void AskDispatcher::timerEvent(QTimerEvent *event)
{
    const std::shared_ptr<AskReply> reply = askTimers.value(event->timerId());
    if (!reply) {
        QObject::timerEvent(event);
        return;
    }
    if (event->timerId() == reply->heartbeatTimer) {
        channel.send(u"busy"_s, OrderedJson().add(u"id"_s, reply->id));
        return;
    }
    const QString failure =
        u"Ask timed out: no result within its budget of %1 s"_s.arg(ServiceTimings::secondsText(reply->budget));
    debugPrint(u"[Socket] ASK %1 handler error: %2"_s.arg(reply->id, failure));
    _reply(reply, failure, _askErrorPayload(reply->serial));
}
