#include "cli/ControlServer.h"

#include "platform/Paths.h"
#include "platform/Seam.h"

#include <QCoroLocalSocket>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

QByteArray line(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject failure(const QString &text)
{
    return QJsonObject{{u"ok"_s, false}, {u"error"_s, text}};
}

} // namespace

ControlServer::ControlServer(QObject *parent) : QObject(parent), server(new QLocalServer(this))
{
    connect(server, &QLocalServer::newConnection, this, &ControlServer::_accept);
}

ControlServer::~ControlServer() = default;

QString ControlServer::folder()
{
    return Seam<Paths>::get().applicationSupportDir() + u"/control"_s;
}

QString ControlServer::socketPath(bool testMode)
{
    return folder() + (testMode ? u"/bridge-fiscal-test.sock"_s : u"/bridge.sock"_s);
}

bool ControlServer::listen(bool testMode, QString *error)
{
    const QString dir = folder();
    if (!QDir().mkpath(dir)) {
        *error = u"cannot make the folder %1"_s.arg(dir);
        return false;
    }
    // Whoever can enter the folder can talk to the bridge: only its owner may.
    if (!QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        *error = u"cannot restrict the folder %1 to its owner"_s.arg(dir);
        return false;
    }
    const QString path = socketPath(testMode);
    QLocalServer::removeServer(path);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        *error = server->errorString();
        return false;
    }
    return true;
}

void ControlServer::close()
{
    server->close();
}

void ControlServer::_accept()
{
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        socket->setParent(this);
        _serve(socket);
    }
}

QCoro::Task<> ControlServer::_serve(QLocalSocket *socket)
{
    QPointer<QLocalSocket> guard(socket);
    QPointer<ControlServer> self(this);
    QByteArray request;
    while (guard && !request.contains('\n') && request.size() <= maxRequestBytes) {
        if (!guard->bytesAvailable()) {
            const bool arrived = co_await qCoro(guard.data()).waitForReadyRead(10'000);
            if (!guard)
                co_return;
            if (!arrived)
                break;
        }
        request += guard->readAll();
    }
    if (!guard)
        co_return;

    QJsonObject answer;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.left(request.indexOf('\n')), &parseError);
    if (!request.contains('\n')) {
        answer = failure(u"The request was not complete."_s);
    } else if (!document.isObject()) {
        answer = failure(u"The request is not a JSON object."_s);
    } else if (!onRequest) {
        answer = failure(u"The bridge takes no requests."_s);
    } else {
        try {
            answer = co_await onRequest(document.object());
        } catch (const std::exception &error) {
            answer = failure(QString::fromUtf8(error.what()));
        }
    }
    request.fill('\0');
    if (!guard || !self)
        co_return;
    guard->write(line(answer));
    guard->disconnectFromServer();
    connect(guard.data(), &QLocalSocket::disconnected, guard.data(), &QObject::deleteLater);
    if (guard->state() == QLocalSocket::UnconnectedState)
        guard->deleteLater();
}
