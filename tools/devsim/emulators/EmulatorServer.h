#pragma once

#include "DeviceEmulator.h"
#include "FrameSplitter.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <functional>
#include <memory>
#include <vector>

class QTcpSocket;

// Serves an emulated device on a TCP port, the way a fiscal printer's LAN module does: every
// connection gets its own emulator from the factory; the bytes it receives are cut into frames
// for the emulator, and everything the emulator sends goes back on the connection.
class EmulatorServer : public QObject
{
    Q_OBJECT
public:
    using Factory = std::function<std::unique_ptr<DeviceEmulator>()>;

    EmulatorServer(DeviceKind kind, Factory factory, QObject *parent = nullptr);
    ~EmulatorServer() override;

    // Port 0 picks a free one; port() tells which.
    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const { return server.serverPort(); }
    QString errorString() const { return server.errorString(); }

    // The emulator of the most recent connection (it outlives its connection), or nullptr.
    DeviceEmulator *latest() const { return emulators.empty() ? nullptr : emulators.back().get(); }
    int connectionsAccepted() const { return int(emulators.size()); }
    int connectionsOpen() const;

    // The device closes every open connection.
    void dropConnections();
    // Stops accepting connections (open ones stay).
    void stopListening() { server.close(); }

    // Told every frame received and every chunk sent (for a trace).
    std::function<void(bool incoming, const QByteArray &bytes)> trace;

Q_SIGNALS:
    void connectionOpened();
    void connectionClosed();

private:
    void _accept();

    DeviceKind kind;
    Factory factory;
    QTcpServer server;
    std::vector<std::unique_ptr<DeviceEmulator>> emulators;
};
