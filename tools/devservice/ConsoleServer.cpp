#include "ConsoleServer.h"

#include "DevService.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <memory>

namespace {

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

// Headers every answer carries: nothing cached, nothing sniffed, never framed by another page.
const QByteArray commonHeaders = "Cache-Control: no-store\r\n"
                                 "X-Content-Type-Options: nosniff\r\n"
                                 "X-Frame-Options: DENY\r\n"
                                 "Content-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\n";

QJsonObject errorBody(const QString &text)
{
    return QJsonObject{{QStringLiteral("error"), text}};
}

} // namespace

ConsoleServer::ConsoleServer(DevService *service, QObject *parent) : QObject(parent), service(service)
{
    connect(service, &DevService::changed, this, &ConsoleServer::_pushState);
    // Proxies and browsers drop event streams that stay silent for long.
    keepAlive.setInterval(15'000);
    connect(&keepAlive, &QTimer::timeout, this, [this] {
        for (const QPointer<QTcpSocket> &stream : std::as_const(streams))
            if (stream)
                stream->write(": keep-alive\n\n");
    });
}

ConsoleServer::~ConsoleServer() = default;

bool ConsoleServer::listen(quint16 port)
{
    server = new QTcpServer(this);
    if (!server->listen(QHostAddress::LocalHost, port)) {
        error = server->errorString();
        return false;
    }
    connect(server, &QTcpServer::newConnection, this, &ConsoleServer::_accept);
    keepAlive.start();
    return true;
}

quint16 ConsoleServer::port() const
{
    return server ? server->serverPort() : 0;
}

void ConsoleServer::_accept()
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        socket->setParent(this);
        buffers.insert(socket, QByteArray());
        // A client that never finishes its request does not hold a connection for ever.
        QTimer::singleShot(requestTimeoutMs, socket, [this, socket] {
            if (buffers.remove(socket) > 0)
                socket->abort();
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers.remove(socket);
            streams.removeAll(socket);
            socket->deleteLater();
        });
    }
}

void ConsoleServer::_onReadable(QTcpSocket *socket)
{
    if (!buffers.contains(socket)) {
        socket->readAll(); // a request was already taken from this connection
        return;
    }
    QByteArray &buffer = buffers[socket];
    buffer += socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        if (buffer.size() > maxHeaderBytes) {
            buffers.remove(socket);
            _respondJson(socket, 431, errorBody(QStringLiteral("request header too large")));
        }
        return;
    }
    if (headerEnd > maxHeaderBytes) {
        buffers.remove(socket);
        _respondJson(socket, 431, errorBody(QStringLiteral("request header too large")));
        return;
    }

    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() != 3 || !first[2].startsWith("HTTP/1.")) {
        buffers.remove(socket);
        _respondJson(socket, 400, errorBody(QStringLiteral("not an HTTP/1.x request")));
        return;
    }
    request.method = first[0];
    const QByteArray target = first[1];
    const qsizetype question = target.indexOf('?');
    request.path = question < 0 ? target : target.left(question);
    request.query = question < 0 ? QByteArray() : target.mid(question + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    if (request.headers.contains("transfer-encoding")) {
        buffers.remove(socket);
        _respondJson(socket, 411, errorBody(QStringLiteral("send the body with a Content-Length")));
        return;
    }
    bool lengthOk = true;
    const qint64 length = request.headers.value("content-length", "0").toLongLong(&lengthOk);
    if (!lengthOk || length < 0) {
        buffers.remove(socket);
        _respondJson(socket, 400, errorBody(QStringLiteral("bad Content-Length")));
        return;
    }
    if (length > maxBodyBytes) {
        buffers.remove(socket);
        _respondJson(socket, 413, errorBody(QStringLiteral("request body too large")));
        return;
    }
    if (buffer.size() - headerEnd - 4 < length)
        return; // the rest of the body is still on its way
    request.body = buffer.mid(headerEnd + 4, length);
    buffers.remove(socket);
    _handle(socket, request);
}

bool ConsoleServer::_hostAllowed(const Request &request) const
{
    const QByteArray host = request.headers.value("host").toLower();
    const QByteArray port = QByteArray::number(this->port());
    return host == "127.0.0.1:" + port || host == "localhost:" + port || host == "[::1]:" + port;
}

void ConsoleServer::_handle(QTcpSocket *socket, const Request &request)
{
    if (!_hostAllowed(request)) {
        _respondJson(socket, 421, errorBody(QStringLiteral("the console answers only to 127.0.0.1:%1 or localhost:%1").arg(port())));
        return;
    }
    static const QHash<QByteArray, std::pair<QString, QByteArray>> files = {
        {"/", {QStringLiteral(":/devservice/console.html"), "text/html; charset=utf-8"}},
        {"/console.js", {QStringLiteral(":/devservice/console.js"), "text/javascript; charset=utf-8"}},
        {"/console.css", {QStringLiteral(":/devservice/console.css"), "text/css; charset=utf-8"}},
    };
    const bool isApi = request.path == "/api/state" || request.path == "/api/events" || request.path == "/api/ask";
    if (!files.contains(request.path) && !isApi) {
        _respondJson(socket, 404, errorBody(QStringLiteral("no such page")));
        return;
    }
    const QByteArray wanted = request.path == "/api/ask" ? "POST" : "GET";
    if (request.method != wanted) {
        _respondJson(socket, 405, errorBody(QStringLiteral("use %1").arg(QString::fromLatin1(wanted))));
        return;
    }
    if (request.path == "/api/ask") {
        _handleAsk(socket, request);
    } else if (request.path == "/api/state") {
        _respondJson(socket, 200, service->snapshot());
    } else if (request.path == "/api/events") {
        _startStream(socket);
    } else {
        const auto &[resource, type] = files.value(request.path);
        QFile file(resource);
        if (!file.open(QIODevice::ReadOnly)) {
            _respondJson(socket, 500, errorBody(QStringLiteral("the page is missing from this build")));
            return;
        }
        _respond(socket, 200, type, file.readAll());
    }
}

void ConsoleServer::_handleAsk(QTcpSocket *socket, const Request &request)
{
    const QByteArray origin = request.headers.value("origin");
    if (!origin.isEmpty() && origin.toLower() != "http://" + request.headers.value("host").toLower()) {
        _respondJson(socket, 403, errorBody(QStringLiteral("Asks are taken only from the console's own page")));
        return;
    }
    const QByteArray type = request.headers.value("content-type").toLower();
    if (!type.startsWith("application/json")) {
        _respondJson(socket, 415, errorBody(QStringLiteral("send the Ask as application/json")));
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    if (!document.isObject()) {
        _respondJson(socket, 400, errorBody(QStringLiteral("the Ask is not a JSON object")));
        return;
    }
    int waitSeconds = 0;
    const QUrlQuery query(QString::fromLatin1(request.query));
    if (query.hasQueryItem(QStringLiteral("wait"))) {
        bool ok = false;
        waitSeconds = query.queryItemValue(QStringLiteral("wait")).toInt(&ok);
        if (!ok || waitSeconds < 1 || waitSeconds > maxWaitSeconds) {
            _respondJson(socket, 400, errorBody(QStringLiteral("wait is a number of seconds from 1 to %1").arg(maxWaitSeconds)));
            return;
        }
    }
    QString failure;
    const std::optional<QString> id = service->sendAsk(document.object(), &failure);
    if (!id) {
        _respondJson(socket, failure.startsWith(u"no bridge") ? 409 : 400, errorBody(failure));
        return;
    }
    if (waitSeconds == 0) {
        _respondJson(socket, 202, QJsonObject{{QStringLiteral("id"), *id}});
        return;
    }

    // The answer waits for the Ask's end; the connection carries nothing else meanwhile.
    const QPointer<QTcpSocket> guard(socket);
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    auto watch = std::make_shared<QMetaObject::Connection>();
    auto finish = [this, guard, deadline, watch, id = *id](bool timedOut) {
        if (!guard)
            return;
        deadline->stop();
        QObject::disconnect(*watch);
        const DevService::AskRecord *record = service->ask(id);
        if (!record) {
            _respondJson(guard, 500, errorBody(QStringLiteral("the Ask %1 is no longer kept").arg(id)));
            return;
        }
        _respondJson(guard, timedOut ? 504 : 200, record->toJson(true));
    };
    *watch = connect(service, &DevService::askUpdated, socket, [this, id = *id, finish](const QString &updated) {
        const DevService::AskRecord *record = service->ask(updated);
        if (updated == id && record && record->state != DevService::AskRecord::State::Waiting)
            finish(false);
    });
    connect(deadline, &QTimer::timeout, socket, [finish] { finish(true); });
    deadline->start(waitSeconds * 1000);
}

void ConsoleServer::_respond(QTcpSocket *socket, int status, const QByteArray &contentType, const QByteArray &body)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += commonHeaders;
    head += "Connection: close\r\n\r\n";
    socket->write(head + body);
    socket->disconnectFromHost();
}

void ConsoleServer::_respondJson(QTcpSocket *socket, int status, const QJsonObject &body)
{
    _respond(socket, status, "application/json", QJsonDocument(body).toJson(QJsonDocument::Compact));
}

void ConsoleServer::_startStream(QTcpSocket *socket)
{
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n" + commonHeaders + "Connection: keep-alive\r\n\r\n");
    socket->write("event: state\ndata: " + QJsonDocument(service->snapshot()).toJson(QJsonDocument::Compact) + "\n\n");
    streams.append(socket);
}

void ConsoleServer::_pushState()
{
    streams.removeAll(nullptr);
    if (streams.isEmpty())
        return;
    const QByteArray event = "event: state\ndata: " + QJsonDocument(service->snapshot()).toJson(QJsonDocument::Compact) + "\n\n";
    for (const QPointer<QTcpSocket> &stream : std::as_const(streams))
        stream->write(event);
}
