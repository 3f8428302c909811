#include "cli/ControlServer.h"

#include "platform/Paths.h"
#include "platform/Seam.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <exception>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

QByteArray answerLine(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject failure(const QString &text)
{
    return QJsonObject{{u"ok"_s, false}, {u"error"_s, text}};
}

} // namespace

ControlServer::ControlServer(QObject *parent, std::chrono::milliseconds limitPerRequest)
    : QObject(parent), server(new QLocalServer(this)), limit(limitPerRequest)
{
    connect(server, &QLocalServer::newConnection, this, &ControlServer::_accept);
}

ControlServer::~ControlServer()
{
    for (QByteArray &bytes : received)
        bytes.fill('\0');
}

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
        // Nothing beyond one request is ever read, so nothing more is buffered either.
        socket->setReadBufferSize(maxRequestBytes + 1);
        received.insert(socket, QByteArray());
        // The whole line must come within the limit: a client that sends nothing, or a byte now
        // and then, loses its connection instead of holding it.
        auto *deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        deadline->setObjectName(u"requestDeadline"_s);
        connect(deadline, &QTimer::timeout, this, [this, socket] {
            if (received.contains(socket))
                _drop(socket);
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { _read(socket); });
        // A client that closes, or shuts its writing side (which ends the connection here),
        // before its line is complete is gone: its request is dropped.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            _read(socket);
            if (received.contains(socket))
                _drop(socket);
        });
        connect(socket, &QObject::destroyed, this, [this, socket] {
            auto it = received.find(socket);
            if (it != received.end()) {
                it->fill('\0');
                received.erase(it);
            }
        });
        deadline->start(limit);
        if (socket->bytesAvailable() > 0)
            _read(socket);
    }
}

void ControlServer::_drop(QLocalSocket *socket)
{
    const auto it = received.find(socket);
    if (it != received.end()) {
        it->fill('\0');
        received.erase(it);
    }
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}

void ControlServer::_read(QLocalSocket *socket)
{
    const auto it = received.find(socket);
    if (it == received.end())
        return;
    // Only what the line may still need is taken; anything after it is never looked at.
    QByteArray &bytes = *it;
    const qint64 room = maxRequestBytes + 1 - bytes.size();
    if (room > 0)
        bytes += socket->read(room);
    const qsizetype end = bytes.indexOf('\n');
    if (end < 0 && bytes.size() <= maxRequestBytes)
        return;
    // Nothing when the line is longer than any request: that is answered, then closed.
    std::optional<QByteArray> line;
    if (end >= 0)
        line = bytes.left(end);
    bytes.fill('\0');
    received.remove(socket);
    if (QTimer *deadline = socket->findChild<QTimer *>(u"requestDeadline"_s, Qt::FindDirectChildrenOnly))
        deadline->stop();
    QCoro::Task<> task = _serve(socket, std::move(line));
    Q_UNUSED(task);
}

QCoro::Task<QJsonObject> ControlServer::_answer(std::optional<QByteArray> line)
{
    if (!line)
        co_return failure(u"The request was not complete."_s);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(*line, &parseError);
    line->fill('\0');
    if (!document.isObject())
        co_return failure(u"The request is not a JSON object."_s);
    if (!onRequest)
        co_return failure(u"The bridge takes no requests."_s);
    try {
        QCoro::Task<QJsonObject> handled = onRequest(document.object());
        co_return co_await handled;
    } catch (const std::exception &error) {
        co_return failure(QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> ControlServer::_serve(QLocalSocket *socket, std::optional<QByteArray> line)
{
    const QPointer<QLocalSocket> guard(socket);
    const QPointer<ControlServer> self(this);
    QCoro::Task<QJsonObject> answering = _answer(std::move(line));
    const QJsonObject answer = co_await answering;
    if (!guard || !self)
        co_return;
    guard->write(answerLine(answer));
    guard->disconnectFromServer();
    connect(guard.data(), &QLocalSocket::disconnected, guard.data(), &QObject::deleteLater);
    if (guard->state() == QLocalSocket::UnconnectedState)
        guard->deleteLater();
}
