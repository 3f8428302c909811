#include "HttpsFileServer.h"

#include <QSslServer>
#include <QSslSocket>

HttpsFileServer::HttpsFileServer(const QSslConfiguration &tls, QObject *parent)
    : QObject(parent), server(new QSslServer(this))
{
    server->setSslConfiguration(tls);
    connect(server, &QSslServer::pendingConnectionAvailable, this, [this] {
        while (server->hasPendingConnections()) {
            auto *socket = qobject_cast<QSslSocket *>(server->nextPendingConnection());
            if (!socket)
                continue;
            socket->setParent(this);
            connect(socket, &QSslSocket::readyRead, this, [this, socket] { onReadable(socket); });
            connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
            onReadable(socket);
        }
    });
}

HttpsFileServer::~HttpsFileServer() = default;

bool HttpsFileServer::listen(quint16 port)
{
    return server->listen(QHostAddress::LocalHost, port);
}

quint16 HttpsFileServer::port() const
{
    return server->serverPort();
}

QString HttpsFileServer::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(port());
}

QString HttpsFileServer::errorString() const
{
    return server->errorString();
}

void HttpsFileServer::serve(const QString &path, const QByteArray &body, int status)
{
    File &file = files[path];
    file.body = body;
    file.status = status;
}

void HttpsFileServer::redirect(const QString &path, const QString &location, int status)
{
    File &file = files[path];
    file.status = status;
    file.location = location.toUtf8();
    file.body.clear();
}

void HttpsFileServer::onReadable(QSslSocket *socket)
{
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    if (!head.contains("\r\n\r\n") || socket->property("answered").toBool())
        return;
    socket->setProperty("answered", true);

    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QString verb = requestLine.isEmpty() ? QString() : QString::fromUtf8(requestLine.at(0));
    const QString path = requestLine.size() >= 2 ? QString::fromUtf8(requestLine.at(1)) : QString();
    asked.append(path);
    verbs.append(verb);
    Q_EMIT requested(path);
    if (stalled.contains(path))
        return;

    const auto found = files.constFind(path);
    const File file = found == files.cend() ? File{"not found", 404, {}, true, -1} : *found;
    const QByteArray reason = file.status == 200 ? "OK"
        : file.status == 404                     ? "Not Found"
        : file.location.isEmpty()                ? "Error"
                                                 : "Found";
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(file.status) + ' ' + reason + "\r\n";
    answer += "Content-Type: application/octet-stream\r\n";
    if (!file.location.isEmpty())
        answer += "Location: " + file.location + "\r\n";
    if (file.declareLength)
        answer += "Content-Length: " + QByteArray::number(file.body.size()) + "\r\n";
    answer += "Connection: close\r\n\r\n";
    if (verb != QLatin1String("HEAD"))
        answer += file.cutAfter >= 0 ? file.body.left(file.cutAfter) : file.body;
    // A cut-off body ends here too: the client sees the connection close before the declared
    // length has arrived.
    socket->write(answer);
    socket->disconnectFromHost();
}
