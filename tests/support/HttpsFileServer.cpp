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

bool HttpsFileServer::listen()
{
    return server->listen(QHostAddress::LocalHost, 0);
}

quint16 HttpsFileServer::port() const
{
    return server->serverPort();
}

QString HttpsFileServer::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(port());
}

void HttpsFileServer::serve(const QString &path, const QByteArray &body, int status)
{
    files.insert(path, {body, status});
}

void HttpsFileServer::onReadable(QSslSocket *socket)
{
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    if (!head.contains("\r\n\r\n") || socket->property("answered").toBool())
        return;
    socket->setProperty("answered", true);

    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QString path = requestLine.size() >= 2 ? QString::fromUtf8(requestLine.at(1)) : QString();
    asked.append(path);
    Q_EMIT requested(path);
    if (stalled.contains(path))
        return;

    const auto file = files.constFind(path);
    const int status = file == files.cend() ? 404 : file->status;
    const QByteArray body = file == files.cend() ? QByteArray("not found") : file->body;
    const QByteArray reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Error";
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    answer += "Content-Type: application/json\r\n";
    answer += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    answer += "Connection: close\r\n\r\n";
    answer += body;
    socket->write(answer);
    socket->disconnectFromHost();
}
