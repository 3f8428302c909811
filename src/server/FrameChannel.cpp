#include "server/FrameChannel.h"

#include "common/CommandResultJson.h"
#include "common/PendingResult.h"
#include "logging/DebugPrint.h"

#include <QWebSocket>

using namespace Qt::StringLiterals;

void FrameChannel::setSocket(QWebSocket *ws)
{
    socket = ws;
}

bool FrameChannel::isOpen() const
{
    return socket && socket->isValid();
}

void FrameChannel::send(const QString &event, const OrderedJson &data, AckCallback callback)
{
    if (!isOpen()) {
        if (callback)
            callback(u"not connected"_s, std::nullopt);
        return;
    }
    const quint64 number = ++frameSeq;
    const QString id = idOf(number);
    if (callback)
        pendingAcks.emplace(number, std::move(callback));
    const QByteArray frame = OrderedJson().add(u"id"_s, id).add(u"event"_s, event).add(u"data"_s, data).toJson();
    socket->sendTextMessage(QString::fromUtf8(frame));
}

QCoro::Task<std::optional<FrameChannel::Ack>> FrameChannel::request(QString event, OrderedJson data,
                                                                    std::chrono::milliseconds limit, AckCallback onAck)
{
    const PendingResult<Ack> outcome;
    send(event, data,
         [outcome, onAck = std::move(onAck)](const std::optional<QString> &error, const std::optional<QVariantMap> &ackData) {
             if (onAck)
                 onAck(error, ackData);
             outcome.settle(Ack{error, ackData});
         });
    co_return co_await outcome.wait(limit);
}

void FrameChannel::sendReserved(quint64 number, const QString &frame, AckCallback callback)
{
    if (!isOpen()) {
        callback(u"not connected"_s, std::nullopt);
        return;
    }
    pendingAcks.emplace(number, std::move(callback));
    socket->sendTextMessage(frame);
}

void FrameChannel::handleAck(const QString &id, const QJsonObject &frame)
{
    if (id.isEmpty()) {
        debugPrint(u"[Socket] ACK without id — dropped"_s);
        return;
    }
    bool ok = false;
    const quint64 number = id.startsWith(u'C') ? id.mid(1).toULongLong(&ok) : 0;
    const auto it = ok && id == idOf(number) ? pendingAcks.find(number) : pendingAcks.end();
    if (it == pendingAcks.end()) {
        debugPrint(u"[Socket] ACK %1 has no pending request (late or duplicate)"_s.arg(id));
        return;
    }
    const AckCallback callback = std::move(it->second);
    pendingAcks.erase(it);

    const QJsonValue errorValue = frame.value(u"error"_s);
    std::optional<QString> error;
    if (errorValue.isString())
        error = errorValue.toString();
    else if (!errorValue.isNull() && !errorValue.isUndefined())
        error = QString::fromUtf8(OrderedJson::encodeValue(errorValue)); // an error of another shape is still an error
    const QJsonValue dataValue = frame.value(u"data"_s);
    std::optional<QVariantMap> data;
    if (dataValue.isObject())
        data = dataValue.toObject().toVariantMap();
    callback(error, data);
}

void FrameChannel::sendAck(const QString &id, const QVariantMap &data, const std::optional<QString> &error)
{
    if (!isOpen()) {
        debugPrint(u"[Socket] Cannot ack %1 — socket closed"_s.arg(id));
        return;
    }
    const QByteArray frame = OrderedJson()
                                 .add(u"id"_s, id)
                                 .add(u"event"_s, u"ack"_s)
                                 .add(u"error"_s, error ? QJsonValue(*error) : QJsonValue(QJsonValue::Null))
                                 .addRaw(u"data"_s, CommandResultJson::write(data))
                                 .toJson();
    socket->sendTextMessage(QString::fromUtf8(frame));
    // The answer leaves now rather than on the next turn of the event loop.
    socket->flush();
}

void FrameChannel::flushPendingAcks()
{
    if (pendingAcks.empty())
        return;
    const std::map<quint64, AckCallback> waiting = std::move(pendingAcks);
    pendingAcks.clear();
    for (const auto &[number, callback] : waiting) {
        try {
            callback(u"disconnected"_s, std::nullopt);
        } catch (...) {
            // One failing waiter must not keep the others from hearing about the disconnect.
        }
    }
}
