#include "ServiceEmulator.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QAbstractSocket>
#include <QWebSocketServer>

struct ServiceEmulator::Relay
{
    QPointer<QTcpSocket> client;   // the bridge's side
    QPointer<QTcpSocket> upstream; // towards the WebSocket server
    QByteArray toUpstream;
    QByteArray toClient;
    StallPoint stallPoint = StallPoint::None; // where this connection stops, until released
    bool released = false;
    int clientChunks = 0;     // reads from the bridge's side
    qint64 passedToClient = 0;
};

namespace {
// The part of the service's TLS answer that gets through when a connection stalls during TLS:
// less than its first record.
constexpr qint64 tlsAnswerPassed = 100;
} // namespace

ServiceEmulator::ServiceEmulator(const QSslConfiguration &tls, QObject *parent) : QObject(parent), tls(tls) {}

ServiceEmulator::~ServiceEmulator()
{
    close();
}

bool ServiceEmulator::listen(quint16 port)
{
    back = new QWebSocketServer(QStringLiteral("ServiceEmulator"), QWebSocketServer::SecureMode, this);
    back->setSslConfiguration(tls);
    if (!back->listen(QHostAddress::LocalHost, 0)) {
        error = back->errorString();
        return false;
    }
    connect(back, &QWebSocketServer::newConnection, this, &ServiceEmulator::acceptWebSocket);

    front = new QTcpServer(this);
    if (!front->listen(QHostAddress::LocalHost, port)) {
        error = front->errorString();
        return false;
    }
    connect(front, &QTcpServer::newConnection, this, &ServiceEmulator::acceptTcp);
    return true;
}

void ServiceEmulator::close()
{
    if (front)
        front->close();
    dropConnections();
    if (back)
        back->close();
}

quint16 ServiceEmulator::port() const
{
    return front ? front->serverPort() : 0;
}

QString ServiceEmulator::domain() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

void ServiceEmulator::acceptTcp()
{
    while (QTcpSocket *client = front->nextPendingConnection()) {
        Q_EMIT connectionAttempted();
        if (!accepting) {
            client->abort();
            client->deleteLater();
            continue;
        }
        auto *relay = new Relay;
        relay->client = client;
        relay->stallPoint = stallPoint;
        if (stallPoint != StallPoint::None && stallHoldMs)
            QTimer::singleShot(stallHoldMs(), this, [this, relay] {
                if (!relays.contains(relay))
                    return;
                relay->released = true;
                flush(relay);
            });
        relay->upstream = new QTcpSocket(this);
        relays.append(relay);

        connect(client, &QTcpSocket::readyRead, this, [this, relay] {
            ++relay->clientChunks;
            relay->toUpstream += relay->client->readAll();
            flush(relay);
        });
        connect(relay->upstream, &QTcpSocket::readyRead, this, [this, relay] {
            relay->toClient += relay->upstream->readAll();
            flush(relay);
        });
        // The relay must not hold small frames back (a real service's frames leave at once).
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(relay->upstream, &QTcpSocket::connected, this, [this, relay] {
            relay->upstream->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            flush(relay);
        });
        // Either end closing closes the other, after what it had sent has been passed on.
        connect(client, &QTcpSocket::disconnected, this, [this, relay] { endRelay(relay, false); });
        connect(relay->upstream, &QTcpSocket::disconnected, this, [this, relay] { endRelay(relay, false); });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(relay->upstream, &QTcpSocket::disconnected, relay->upstream, &QObject::deleteLater);
        relay->upstream->connectToHost(QHostAddress::LocalHost, back->serverPort());
    }
}

void ServiceEmulator::stallNewConnections(StallPoint point, std::function<int()> holdMs)
{
    stallPoint = point;
    stallHoldMs = std::move(holdMs);
}

bool ServiceEmulator::holding(const Relay *relay) const
{
    return stalled || (relay->stallPoint != StallPoint::None && !relay->released);
}

void ServiceEmulator::flush(Relay *relay)
{
    if (stalled)
        return;
    const StallPoint point = relay->released ? StallPoint::None : relay->stallPoint;
    if (point == StallPoint::BeforeTls)
        return;
    // The bridge writes its TLS hello, then nothing until the service's answer: its second read
    // here is the end of its handshake with the upgrade request.
    const bool holdUpstream = point == StallPoint::DuringUpgrade && relay->clientChunks >= 2;
    if (!holdUpstream && relay->upstream && relay->upstream->state() == QAbstractSocket::ConnectedState
        && !relay->toUpstream.isEmpty())
        relay->upstream->write(std::exchange(relay->toUpstream, {}));
    if (relay->client && relay->client->state() == QAbstractSocket::ConnectedState && !relay->toClient.isEmpty()) {
        qint64 room = relay->toClient.size();
        if (point == StallPoint::DuringTls)
            room = qMin(room, qMax<qint64>(0, tlsAnswerPassed - relay->passedToClient));
        if (room > 0) {
            relay->client->write(relay->toClient.left(room));
            relay->toClient.remove(0, room);
            relay->passedToClient += room;
        }
    }
}

void ServiceEmulator::endRelay(Relay *relay, bool cut)
{
    if (!relays.removeOne(relay))
        return;
    const bool held = holding(relay);
    if (!cut && !held) {
        if (relay->client)
            relay->toUpstream += relay->client->readAll();
        if (relay->upstream)
            relay->toClient += relay->upstream->readAll();
    }
    const std::pair<QTcpSocket *, QByteArray> ends[] = {{relay->client.data(), relay->toClient},
                                                        {relay->upstream.data(), relay->toUpstream}};
    for (const auto &[socket, pending] : ends) {
        if (!socket)
            continue;
        socket->disconnect(this);
        if (cut || held || socket->state() != QAbstractSocket::ConnectedState) {
            socket->abort();
            socket->deleteLater();
        } else {
            socket->write(pending);
            socket->disconnectFromHost(); // deletes itself once disconnected
        }
    }
    delete relay;
}

void ServiceEmulator::setStalled(bool value)
{
    stalled = value;
    if (!stalled)
        for (Relay *relay : std::as_const(relays))
            flush(relay);
}

void ServiceEmulator::dropConnections()
{
    for (Relay *relay : QList<Relay *>(relays))
        endRelay(relay, true);
}

void ServiceEmulator::closeConnections(QWebSocketProtocol::CloseCode code)
{
    for (QWebSocket *ws : sockets.keys())
        ws->close(code);
}

void ServiceEmulator::acceptWebSocket()
{
    while (QWebSocket *ws = back->nextPendingConnection()) {
        const int number = ++accepted;
        sockets.insert(ws, number);
        // The service's frames leave at once, as the relay's do: a small frame written right after
        // another is not held back until the peer acknowledges the first (the socket under the
        // WebSocket is not reachable from it, only among the server's children).
        for (QAbstractSocket *socket : back->findChildren<QAbstractSocket *>())
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(ws, &QWebSocket::textMessageReceived, this, [this, ws](const QString &text) { onText(ws, text); });
        connect(ws, &QWebSocket::disconnected, this, [this, ws, number] {
            sockets.remove(ws);
            ws->deleteLater();
            Q_EMIT connectionClosed(number);
        });
        Q_EMIT connectionOpened(number);
    }
}

ServiceEmulator::Relay *ServiceEmulator::relayOf(QWebSocket *ws) const
{
    // The server side sees the relay's upstream socket as its peer.
    for (Relay *relay : relays)
        if (relay->upstream && relay->upstream->localPort() == ws->peerPort())
            return relay;
    return nullptr;
}

void ServiceEmulator::onText(QWebSocket *ws, const QString &text)
{
    Frame frame;
    frame.connection = sockets.value(ws);
    frame.text = text;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (document.isObject())
        frame.json = document.object();
    received.append(frame);
    Q_EMIT frameReceived(frame.event());

    const QString event = frame.event();
    if (event == QLatin1String("ack") || event == QLatin1String("busy") || frame.id().isEmpty())
        return;
    answer(ws, frame, onRequest ? onRequest(frame) : Reply{});
}

void ServiceEmulator::answer(QWebSocket *ws, const Frame &request, const Reply &reply)
{
    QJsonObject ack{{QStringLiteral("id"), request.id()},
                    {QStringLiteral("event"), QStringLiteral("ack")},
                    {QStringLiteral("error"), reply.error},
                    {QStringLiteral("data"), reply.data}};
    const QString text = QString::fromUtf8(QJsonDocument(ack).toJson(QJsonDocument::Compact));
    const QPointer<QWebSocket> target(ws);
    auto act = [this, target, text, reply] {
        if (!target)
            return;
        if (reply.answer)
            for (int i = 0; i < reply.copies; ++i)
                target->sendTextMessage(text);
        if (reply.then == Reply::Then::Close) {
            target->close();
        } else if (reply.then == Reply::Then::Drop) {
            target->flush();
            if (Relay *relay = relayOf(target))
                endRelay(relay, true);
        }
    };
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, this, act);
    else
        act();
}

QWebSocket *ServiceEmulator::newest() const
{
    QWebSocket *best = nullptr;
    int bestNumber = 0;
    for (auto it = sockets.constBegin(); it != sockets.constEnd(); ++it)
        if (it.value() > bestNumber && it.key()->isValid()) {
            best = it.key();
            bestNumber = it.value();
        }
    return best;
}

bool ServiceEmulator::sendText(const QString &text)
{
    QWebSocket *ws = newest();
    if (!ws)
        return false;
    ws->sendTextMessage(text);
    return true;
}

bool ServiceEmulator::sendBinary(const QByteArray &bytes)
{
    QWebSocket *ws = newest();
    if (!ws)
        return false;
    ws->sendBinaryMessage(bytes);
    return true;
}

bool ServiceEmulator::sendFrame(const QJsonObject &frame)
{
    return sendText(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

QString ServiceEmulator::sendAsk(const QJsonObject &data, const QString &id)
{
    const QString askId = id.isEmpty() ? QStringLiteral("S%1").arg(++askSeq) : id;
    sendFrame({{QStringLiteral("id"), askId}, {QStringLiteral("event"), QStringLiteral("ask")}, {QStringLiteral("data"), data}});
    return askId;
}

bool ServiceEmulator::sendAck(const QString &id, const QJsonValue &error, const QJsonValue &data)
{
    return sendFrame({{QStringLiteral("id"), id},
                      {QStringLiteral("event"), QStringLiteral("ack")},
                      {QStringLiteral("error"), error},
                      {QStringLiteral("data"), data}});
}

QList<ServiceEmulator::Frame> ServiceEmulator::framesOf(const QString &event) const
{
    QList<Frame> result;
    for (const Frame &frame : received)
        if (frame.event() == event)
            result.append(frame);
    return result;
}
