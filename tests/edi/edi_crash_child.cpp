// A bridge stand-in for the crash test: one EDI folder watched by EdiFolderWatcher, the service
// played by a TCP server on loopback in this same process that acknowledges every file once it
// has received all of its bytes. Prints "batch" when a batch starts and "done" when it closes;
// the test kills this process at random moments in between.
//
//   edi_crash_child <EDI folder> <Bak folder> <tick ms>
#include "edi/EdiFolderWatcher.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <QCoro/QCoroAbstractSocket>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {
void say(const char *line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Frames are an 8-byte big-endian length and the file's bytes; the answer is one byte.
void serve(QTcpSocket *peer)
{
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(peer, &QTcpSocket::readyRead, peer, [peer, buffer] {
        buffer->append(peer->readAll());
        while (buffer->size() >= 8) {
            const qint64 length = qFromBigEndian<qint64>(buffer->constData());
            if (buffer->size() < 8 + length)
                return;
            buffer->remove(0, 8 + length);
            peer->write("A", 1);
        }
    });
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fputs("usage: edi_crash_child <EDI folder> <Bak folder> <tick ms>\n", stderr);
        return 2;
    }
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fputs("cannot listen on loopback\n", stderr);
        return 1;
    }
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        while (QTcpSocket *peer = server.nextPendingConnection())
            serve(peer);
    });
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    if (!client.waitForConnected(5000)) {
        std::fputs("cannot connect to the stand-in service\n", stderr);
        return 1;
    }

    EdiFolderWatcher watcher;
    watcher.setTimings(std::chrono::milliseconds(QByteArray(argv[3]).toInt()), std::chrono::milliseconds(0));
    watcher.isConnected = [&client] { return client.state() == QAbstractSocket::ConnectedState; };
    watcher.send = [&client](const DeviceRecord &, const QString &, const QByteArray &bytes) -> QCoro::Task<EdiSendResult> {
        QByteArray frame(8, '\0');
        qToBigEndian<qint64>(bytes.size(), frame.data());
        frame.append(bytes);
        client.write(frame);
        while (client.bytesAvailable() < 1) {
            if (!co_await qCoro(client).waitForReadyRead(10000))
                co_return EdiSendResult{false, false, u"no answer"_s};
        }
        client.read(1);
        co_return EdiSendResult{true, false, u"stored"_s};
    };
    watcher.onBatchStart = []() -> QCoro::Task<void> {
        say("batch");
        co_return;
    };
    QObject::connect(&watcher.progress(), &ObservableBase::changed, &watcher, [&watcher] {
        if (watcher.progress().value() && watcher.progress().value()->finished)
            say("done");
    });

    DeviceRecord device;
    device[u"serial_id"_s] = u"crash-test"_s;
    device[u"device_type"_s] = u"edi"_s;
    device[u"is_active"_s] = true;
    device[u"raw_name"_s] = u"Crash test"_s;
    device[u"raw_path"_s] = QString::fromLocal8Bit(argv[1]);
    device[u"archive_path"_s] = QString::fromLocal8Bit(argv[2]);
    watcher.init({device});
    return app.exec();
}
