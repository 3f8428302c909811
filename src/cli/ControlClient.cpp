#include "cli/ControlClient.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QCoro/QCoroLocalSocket>
#include <QLocalSocket>

using namespace Qt::StringLiterals;

namespace {

QByteArray requestLine(const QJsonObject &request)
{
    return QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
}

// Why a reply line never came.
QString noAnswer(const QLocalSocket &socket)
{
    return socket.state() == QLocalSocket::ConnectedState ? u"the bridge did not answer in time"_s
                                                          : u"the bridge closed the connection without an answer"_s;
}

// The answer on the reply's first line, or why there is none.
void takeAnswer(const QByteArray &reply, ControlClient::Result &result)
{
    const QJsonDocument document = QJsonDocument::fromJson(reply.left(reply.indexOf('\n')));
    if (document.isObject())
        result.answer = document.object();
    else
        result.error = u"the bridge's answer is not a JSON object"_s;
}

} // namespace

ControlClient::Result ControlClient::ask(const QString &socketPath, const QJsonObject &request, int timeoutMs)
{
    Result result;
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(2000)) {
        result.error = socket.errorString();
        return result;
    }
    result.reached = true;
    socket.write(requestLine(request));
    socket.flush();

    QByteArray reply;
    QElapsedTimer clock;
    clock.start();
    while (!reply.contains('\n')) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || (!socket.bytesAvailable() && !socket.waitForReadyRead(int(left)))) {
            reply += socket.readAll();
            if (reply.contains('\n'))
                break;
            result.error = noAnswer(socket);
            return result;
        }
        reply += socket.readAll();
    }
    takeAnswer(reply, result);
    return result;
}

QCoro::Task<ControlClient::Result> ControlClient::request(QString socketPath, QJsonObject request,
                                                          std::chrono::milliseconds limit)
{
    Result result;
    QLocalSocket socket;
    QElapsedTimer clock;
    clock.start();
    // The awaitable wrapper is named: GCC 12 may destroy a temporary of a co_await expression twice.
    auto awaitable = qCoro(socket);
    if (!co_await awaitable.connectToServer(socketPath, QIODevice::ReadWrite, std::chrono::milliseconds(2000))) {
        result.error = socket.errorString();
        co_return result;
    }
    result.reached = true;
    socket.write(requestLine(request));
    QByteArray reply;
    while (!reply.contains('\n')) {
        const qint64 left = limit.count() - clock.elapsed();
        if (left <= 0 || socket.state() != QLocalSocket::ConnectedState) {
            reply += socket.readAll();
            if (reply.contains('\n'))
                break;
            result.error = noAnswer(socket);
            co_return result;
        }
        if (!socket.bytesAvailable())
            co_await awaitable.waitForReadyRead(std::chrono::milliseconds(left));
        reply += socket.readAll();
    }
    takeAnswer(reply, result);
    co_return result;
}
