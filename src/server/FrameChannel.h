#pragma once

#include "common/OrderedJson.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

class QWebSocket;

// The frames on the current connection to the service: the bridge's requests, each with an id
// of its own ("C1", "C2", … for the life of the link, across reconnects) and a callback that
// waits for its acknowledgement, and the acknowledgements the bridge sends back. A connection
// that ends answers every request still waiting with "disconnected", in the order they were sent.
class FrameChannel
{
public:
    // Called with the error text (nothing on success) and the acknowledgement's data object
    // (nothing when absent or not an object).
    using AckCallback =
        std::function<void(const std::optional<QString> &error, const std::optional<QVariantMap> &data)>;

    // An acknowledgement as it came.
    struct Ack
    {
        std::optional<QString> error;
        std::optional<QVariantMap> data;
    };

    // The connection the frames go out on; null or closed: requests are answered "not connected".
    void setSocket(QWebSocket *ws);
    bool isOpen() const;

    // Sends a request; `callback` hears its first outcome (acknowledgement, "not connected" at
    // once, or "disconnected"). Without a callback nothing waits for an acknowledgement.
    void send(const QString &event, const OrderedJson &data, AckCallback callback = {});
    // Sends a request and waits at most `limit` for its outcome; nothing when none came in time.
    // `onAck` hears the outcome whenever it comes, also after the wait has given up.
    QCoro::Task<std::optional<Ack>> request(QString event, OrderedJson data, std::chrono::milliseconds limit,
                                            AckCallback onAck = {});

    // For a frame written elsewhere (it may take a while): the next request number and the id
    // that goes with it, then the frame sent under that number.
    quint64 reserveNumber() { return ++frameSeq; }
    static QString idOf(quint64 number) { return QStringLiteral("C") + QString::number(number); }
    void sendReserved(quint64 number, const QString &frame, AckCallback callback);

    // An "ack" frame from the service: settles its request; a late or unknown one is logged.
    void handleAck(const QString &id, const QJsonObject &frame);
    // Answers a frame of the service, at once rather than on the next turn of the event loop.
    void sendAck(const QString &id, const QVariantMap &data, const std::optional<QString> &error);
    // The connection ended: every request still waiting hears "disconnected".
    void flushPendingAcks();

private:
    QPointer<QWebSocket> socket;
    quint64 frameSeq = 0;
    std::map<quint64, AckCallback> pendingAcks; // by request number, so flushing keeps send order
};
