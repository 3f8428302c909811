#include "server/SocketService.h"

#include "common/PendingResult.h"
#include "logging/DebugPrint.h"
#include "platform/OffLoop.h"
#include "server/IncomingFrame.h"
#include "server/RequestPayloads.h"
#include "store/DeviceFields.h"

#include <QJsonDocument>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

constexpr int rawLogLimit = 300;

// A text member of a received frame. Members of another type count as absent: the service
// only ever sends texts there.
std::optional<QString> textMember(const QJsonObject &frame, const QString &key)
{
    const QJsonValue value = frame.value(key);
    if (value.isString())
        return value.toString();
    return std::nullopt;
}

} // namespace

SocketService::SocketService(const QString &domain, const QString &user, const QString &pass, QObject *parent)
    : SocketService(domain, user, pass, Timings{}, parent)
{
}

SocketService::SocketService(const QString &domain, const QString &user, const QString &pass,
                             const Timings &timings, QObject *parent)
    : QObject(parent),
      timings(timings),
      asks(channel, onAsk, this->timings),
      connection(domain, user, pass, channel, this->timings)
{
    connection.onConnectionChanged = [this](bool connected) {
        if (onConnectionChanged)
            onConnectionChanged(connected);
    };
    connection.onLoginSuccess = [this] {
        if (onLoginSuccess)
            onLoginSuccess();
    };
    connection.onFrame = [this](const QString &text) { _onFrame(text); };
}

SocketService::~SocketService() = default;

void SocketService::_onFrame(const QString &text)
{
    QString shown = text;
    if (shown.size() > rawLogLimit) {
        shown.truncate(rawLogLimit);
        if (shown.back().isHighSurrogate())
            shown.chop(1);
        shown += u"…"_s;
    }
    debugPrint(u"[Socket] RAW ← %1"_s.arg(shown));

    QJsonParseError parseError;
    const QJsonDocument document = readIncomingFrame(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        const QString reason =
            parseError.error != QJsonParseError::NoError ? parseError.errorString() : u"not a JSON object"_s;
        debugPrint(u"[Socket] Bad frame, not JSON: %1"_s.arg(reason));
        return;
    }
    const QJsonObject frame = document.object();
    const std::optional<QString> id = textMember(frame, u"id"_s);
    const std::optional<QString> event = textMember(frame, u"event"_s);
    if (event == u"ack"_s) {
        channel.handleAck(id.value_or(QString()), frame);
    } else if (event == u"ask"_s) {
        asks.handleAsk(id.value_or(QString()), frame);
    } else {
        const QString name = event.value_or(u"null"_s);
        debugPrint(u"[Socket] Unknown event from server: %1"_s.arg(name));
        if (id)
            channel.sendAck(*id, {}, u"Unknown event: %1"_s.arg(name));
    }
}

// ---------------------------------------------------------------------------------------------
// Requests

QCoro::Task<bool> SocketService::_deviceRequest(QString event, OrderedJson data, QString label, QString serialId)
{
    QCoro::Task<std::optional<FrameChannel::Ack>> request = channel.request(
        event, data, timings.requestTimeout,
        [label, serialId](const std::optional<QString> &error, const std::optional<QVariantMap> &) {
            debugPrint(u"[Socket] %1 %2: %3"_s.arg(label, serialId, error ? u"FAIL error=%1"_s.arg(*error) : u"OK"_s));
        });
    const std::optional<FrameChannel::Ack> ack = co_await request;
    if (!ack) {
        debugPrint(u"[Socket] %1 timeout"_s.arg(label));
        co_return false;
    }
    co_return !ack->error;
}

QCoro::Task<bool> SocketService::registerDeviceAsync(DeviceRecord record)
{
    return _deviceRequest(u"register"_s, RequestPayloads::registerPayload(domain(), record), u"Register"_s,
                          DeviceFields::serialId(record));
}

QCoro::Task<bool> SocketService::unregisterDeviceAsync(QString serialId)
{
    return _deviceRequest(u"unregister"_s, RequestPayloads::unregisterPayload(domain(), serialId), u"Unregister"_s,
                          serialId);
}

QCoro::Task<std::optional<QList<QVariantMap>>> SocketService::fetchDeviceNamesAsync()
{
    if (!isConnected())
        co_return std::nullopt;
    QCoro::Task<std::optional<FrameChannel::Ack>> request =
        channel.request(u"names"_s, OrderedJson(), timings.requestTimeout);
    const std::optional<FrameChannel::Ack> ack = co_await request;
    const QVariant devices = ack && ack->data ? ack->data->value(u"devices"_s) : QVariant();
    if (!ack || ack->error || devices.typeId() != QMetaType::QVariantList)
        co_return std::nullopt;
    QList<QVariantMap> entries;
    for (const QVariant &entry : devices.toList())
        if (entry.typeId() == QMetaType::QVariantMap)
            entries.append(entry.toMap());
    co_return entries;
}

QCoro::Task<EdiSendOutcome> SocketService::sendEdiAsync(DeviceRecord record, QString fileName, QByteArray bytes)
{
    const PendingResult<EdiSendOutcome> outcome;
    const milliseconds limit = timings.ediTimeout;
    FrameChannel::AckCallback settle = [outcome](const std::optional<QString> &error,
                                                 const std::optional<QVariantMap> &ackData) {
        EdiSendOutcome result;
        result.ok = !error;
        result.data = ackData.value_or(QVariantMap());
        result.error = error;
        // Only the bridge's own "not connected"/"disconnected" come without data; any other
        // answer, with or without error, is the service's decision.
        result.answered = ackData || !(error == u"not connected"_s || error == u"disconnected"_s);
        outcome.settle(result);
    };
    if (!channel.isOpen()) {
        settle(u"not connected"_s, std::nullopt);
    } else {
        // The file's base64 text is nearly all of the frame; a large file is written into it
        // off the event loop, so it does not stall the loop.
        const quint64 number = channel.reserveNumber();
        QPointer<SocketService> self(this);
        // (Work and task are named: GCC 12 mishandles temporaries inside a co_await expression.)
        std::function<QString()> encode = [id = FrameChannel::idOf(number), record, fileName, bytes] {
            return RequestPayloads::ediFrame(id, record, fileName, bytes);
        };
        // A small file encodes in well under a millisecond, so only larger ones leave the loop.
        constexpr qsizetype encodeOnLoopBytes = 256 * 1024;
        QString frame;
        if (bytes.size() <= encodeOnLoopBytes) {
            frame = encode();
        } else {
            auto encoding = runOffLoop<QString>(std::move(encode));
            frame = co_await encoding;
        }
        if (!self) {
            EdiSendOutcome gone;
            gone.error = u"not connected"_s;
            co_return gone;
        }
        channel.sendReserved(number, frame, std::move(settle));
    }
    const std::optional<EdiSendOutcome> answer = co_await outcome.wait(limit);
    if (answer)
        co_return *answer;
    EdiSendOutcome timedOut;
    timedOut.error = u"timeout"_s;
    co_return timedOut;
}
