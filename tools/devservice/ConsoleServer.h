#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

class DevService;
class QTcpServer;
class QTcpSocket;

// The operator console of the local service: a small HTTP server on 127.0.0.1 only.
//
//   GET  /              the console page (plus /console.js and /console.css)
//   GET  /api/state     DevService::snapshot() as JSON
//   GET  /api/events    the same snapshot as server-sent events, again after every change
//   POST /api/ask       an Ask (a JSON object, see DevService::sendAsk); answers {"id"} at once,
//                       or with ?wait=SECONDS the Ask's record once it is answered or failed
//                       (504 with the record still waiting when the time is up)
//
// Loopback alone does not keep web pages of other sites out: a browser on this computer can be
// made to send requests to 127.0.0.1. So every request must name this server in its Host header
// (which defeats DNS rebinding), and an Ask must come as application/json (which a page of another
// origin cannot send without a preflight this server never grants) from no origin or its own.
class ConsoleServer : public QObject
{
    Q_OBJECT
public:
    explicit ConsoleServer(DevService *service, QObject *parent = nullptr);
    ~ConsoleServer() override;

    bool listen(quint16 port);
    QString errorString() const { return error; }
    quint16 port() const;

    static constexpr qsizetype maxHeaderBytes = 16 * 1024;
    static constexpr qsizetype maxBodyBytes = 32 * 1024 * 1024;
    static constexpr int maxWaitSeconds = 3600;
    static constexpr int requestTimeoutMs = 30'000;

private:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QByteArray query;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    void _accept();
    void _onReadable(QTcpSocket *socket);
    void _handle(QTcpSocket *socket, const Request &request);
    void _handleAsk(QTcpSocket *socket, const Request &request);
    bool _hostAllowed(const Request &request) const;
    void _respond(QTcpSocket *socket, int status, const QByteArray &contentType, const QByteArray &body);
    void _respondJson(QTcpSocket *socket, int status, const QJsonObject &body);
    void _startStream(QTcpSocket *socket);
    void _pushState();

    DevService *service;
    QTcpServer *server = nullptr;
    QString error;
    QHash<QTcpSocket *, QByteArray> buffers;
    QList<QPointer<QTcpSocket>> streams;
    QTimer keepAlive;
};
