#pragma once

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QWebSocketProtocol>

#include <functional>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

// The service side of the bridge's link on loopback: a real TLS WebSocket server at
// wss://127.0.0.1:{port}/fiscal that records every frame the bridge sends, acknowledges its
// requests the way a test scripts, and sends Asks, odd frames and connection trouble on demand.
//
// Every connection passes through a plain TCP relay in front of the WebSocket server, so a test
// can also cut connections without a close handshake and hold all traffic (a link that is up
// but silent: pings go unanswered). The emulator prints nothing; it does see the password of
// every login, which stays in frames().
class ServiceEmulator : public QObject
{
    Q_OBJECT
public:
    // One text message from the bridge.
    struct Frame
    {
        int connection = 0; // which connection it came on: 1 for the first accepted, then 2, …
        QString text;       // as received
        QJsonObject json;   // the parsed object; empty when the text was not a JSON object

        QString id() const { return json.value(QStringLiteral("id")).toString(); }
        QString event() const { return json.value(QStringLiteral("event")).toString(); }
        QJsonObject data() const { return json.value(QStringLiteral("data")).toObject(); }
    };

    // How one request is answered.
    struct Reply
    {
        enum class Then { Stay, Close, Drop };

        bool answer = true;                 // false: no acknowledgement at all
        QJsonValue error = QJsonValue::Null; // the acknowledgement's error
        QJsonValue data = QJsonObject();     // and its data
        int delayMs = 0;                     // sent this much later
        int copies = 1;                      // more than one: duplicate acknowledgements
        Then then = Then::Stay;              // afterwards: close the connection, or cut it
    };
    static Reply accept(const QJsonValue &data = QJsonObject()) { return Reply{true, QJsonValue::Null, data}; }
    static Reply refuse(const QString &error) { return Reply{true, error}; }
    static Reply silence() { return Reply{false}; }

    explicit ServiceEmulator(const QSslConfiguration &tls, QObject *parent = nullptr);
    ~ServiceEmulator() override;

    // Listens on 127.0.0.1 at `port`, or at a free port when it is 0. False (see errorString())
    // when it cannot.
    bool listen(quint16 port = 0);
    // Stops listening and cuts every connection; the port then refuses connections.
    void close();
    QString errorString() const { return error; }
    quint16 port() const;
    // The bridge's domain setting that reaches this server.
    QString domain() const;

    // Decides the answer to every request (login, register, unregister, edi, names or any
    // other event); "ack" and "busy" frames are only recorded. Unset: every request is
    // acknowledged without error and with empty data.
    std::function<Reply(const Frame &request)> onRequest;

    // New connections are cut at once while not accepting.
    void setAcceptingConnections(bool accept) { accepting = accept; }
    // Where new connections stop passing bytes: at once (the bridge's TLS hello is held), after the
    // first bytes of the service's TLS answer, or once the bridge has finished its TLS handshake
    // (its WebSocket upgrade request is held). `holdMs`, when set, tells for each connection how
    // long it is held before it goes on; otherwise it is held until it ends.
    enum class StallPoint { None, BeforeTls, DuringTls, DuringUpgrade };
    void stallNewConnections(StallPoint point, std::function<int()> holdMs = {});
    // Holds every byte in both directions while stalled; releases them when unstalled.
    void setStalled(bool stalled);
    // Cuts every connection without a WebSocket close.
    void dropConnections();
    // Closes every connection with a WebSocket close frame.
    void closeConnections(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal);

    // Sending to the newest open connection; false when there is none.
    bool sendText(const QString &text);
    bool sendBinary(const QByteArray &bytes);
    bool sendFrame(const QJsonObject &frame);
    // An "ask" frame with `data`; returns its id ("S1", "S2", … unless one is given).
    QString sendAsk(const QJsonObject &data, const QString &id = {});
    bool sendAck(const QString &id, const QJsonValue &error, const QJsonValue &data = QJsonObject());

    const QList<Frame> &frames() const { return received; }
    QList<Frame> framesOf(const QString &event) const;
    int connectionsAccepted() const { return accepted; }
    int openConnections() const { return int(sockets.size()); }

Q_SIGNALS:
    // A TCP connection reached the service, before TLS and whether or not it is then accepted.
    void connectionAttempted();
    void frameReceived(const QString &event);
    void connectionOpened(int connection);
    void connectionClosed(int connection);

private:
    struct Relay;

    void acceptTcp();
    void acceptWebSocket();
    void onText(QWebSocket *ws, const QString &text);
    void answer(QWebSocket *ws, const Frame &request, const Reply &reply);
    void flush(Relay *relay);
    // Ends both sides of a relayed connection: cut at once, or closed after passing on what is held.
    void endRelay(Relay *relay, bool cut);
    Relay *relayOf(QWebSocket *ws) const;
    QWebSocket *newest() const;

    QSslConfiguration tls;
    QTcpServer *front = nullptr;      // where the bridge connects
    QWebSocketServer *back = nullptr; // behind the relay
    // Whether a relay holds its bytes now (the whole service stalled, or its own stall point).
    bool holding(const Relay *relay) const;

    QList<Relay *> relays;
    StallPoint stallPoint = StallPoint::None;
    std::function<int()> stallHoldMs;
    QHash<QWebSocket *, int> sockets; // open server-side connections and their numbers
    QList<Frame> received;
    QString error;
    int accepted = 0;
    int askSeq = 0;
    bool accepting = true;
    bool stalled = false;
};
