#include "EmulatorServer.h"

#include <QPointer>
#include <QTcpSocket>

EmulatorServer::EmulatorServer(DeviceKind kind, Factory factory, QObject *parent)
    : QObject(parent), kind(kind), factory(std::move(factory))
{
    connect(&server, &QTcpServer::newConnection, this, &EmulatorServer::_accept);
}

EmulatorServer::~EmulatorServer()
{
    // Sockets first: their handlers reach the emulators.
    for (QTcpSocket *socket : findChildren<QTcpSocket *>()) {
        socket->disconnect();
        delete socket;
    }
}

bool EmulatorServer::listen(const QHostAddress &address, quint16 port) { return server.listen(address, port); }

int EmulatorServer::connectionsOpen() const
{
    int open = 0;
    for (QTcpSocket *socket : findChildren<QTcpSocket *>())
        if (socket->state() == QAbstractSocket::ConnectedState)
            ++open;
    return open;
}

void EmulatorServer::dropConnections()
{
    for (QTcpSocket *socket : findChildren<QTcpSocket *>())
        socket->disconnectFromHost();
}

void EmulatorServer::_accept()
{
    while (QTcpSocket *accepted = server.nextPendingConnection()) {
        QPointer<QTcpSocket> socket(accepted);
        socket->setParent(this);
        // A printer's module sends its answer at once, as one small packet.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        emulators.push_back(factory());
        DeviceEmulator *emulator = emulators.back().get();
        auto splitter = std::make_shared<FrameSplitter>(kind);

        connect(socket, &QTcpSocket::readyRead, emulator, [this, socket, emulator, splitter] {
            if (!socket)
                return;
            for (const QByteArray &frame : splitter->push(socket->readAll())) {
                if (trace)
                    trace(true, frame);
                emulator->receive(frame);
            }
        });
        connect(&emulator->stream, &ReplyStream::chunk, socket, [this, socket](const QByteArray &bytes) {
            if (!socket || socket->state() != QAbstractSocket::ConnectedState)
                return;
            if (trace)
                trace(false, bytes);
            socket->write(bytes);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (socket)
                socket->deleteLater();
            Q_EMIT connectionClosed();
        });
        Q_EMIT connectionOpened();
    }
}
