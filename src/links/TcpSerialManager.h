#pragma once

#include "common/Observable.h"
#include "common/Records.h"
#include "links/LinkProvider.h"
#include "links/LinkStatusBook.h"
#include "links/LinkStreams.h"
#include "links/LinkTimings.h"
#include "store/TcpTarget.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class QTcpSocket;

// Keeps a TCP connection open to every fiscal device or pay terminal reached over the network
// (a LAN or WLAN module) instead of a serial line. Its target is written "tcp:{host}:{port}" in
// the record's raw_path (port 4999 when none is given). Works like SerialPortManager: watches
// the records, connects and reconnects, turns received bytes into the device's reply stream and
// reports every change between up and down.
class TcpSerialManager : public QObject, public LinkProvider
{
    Q_OBJECT
public:
    static constexpr quint16 defaultPort = TcpTarget::defaultPort;
    using Target = TcpTarget;

    explicit TcpSerialManager(LinkTimings timings = {}, QObject *parent = nullptr);
    // Closes every socket without reports.
    ~TcpSerialManager() override;

    // The target notation (TcpTarget).
    static std::optional<Target> parseTarget(const QVariant &text) { return TcpTarget::parse(text); }
    static QString targetFor(const QString &host, int port) { return TcpTarget::format(host, port); }
    // "serial" or "pos", active, and a raw_path that is a TCP target.
    static bool isNetworked(const DeviceRecord &device);

    bool watches(const DeviceRecord &device) const override { return isNetworked(device); }

    // Watches the networked records (replacing the earlier list), drops sockets whose device
    // left or changed its target, restarts the periodic check and runs one at once.
    void init(const QList<DeviceRecord> &devices) override;
    // True when the last report for the device was up.
    bool isConnected(const QString &serial) const;
    ReplyStream *getStream(const QString &serial);
    // Queues the bytes on the device's socket and returns at once. A write refused at once
    // closes the link with a down report.
    void writeSync(const QString &serial, const QByteArray &bytes);
    // Stops watching the device and closes its socket with a down report.
    void disconnectDevice(const QString &serial) override;
    // Stops the check and closes everything. No down reports.
    void disposeAll() override;

    // As a link provider: the networked records' commands go over their socket.
    QString announcementName() const override { return QStringLiteral("TCP"); }
    const ObservableBase &statusChanges() const override { return status.table; }
    bool routes(const DeviceRecord &device) const override { return isNetworked(device); }
    std::optional<DeviceLink> linkFor(const QString &serial, const DeviceRecord &device, bool quiet) override;
    QString notConnectedLine(const DeviceRecord &) const override { return QStringLiteral("[Executor] TCP not connected for %1"); }

    // serial id -> connected; replaced as a whole on every change.
    Observable<QMap<QString, bool>> &statusTable() { return status.table; }
    QList<DeviceRecord> watchedDevices() const { return watched; }
    bool isConnecting(const QString &serial) const { return connecting.contains(serial); }


    // One pass of the periodic check (run by the timer; tests call it directly).
    void _check();

private:
    void _dropStaleSockets();
    void _connect(const DeviceRecord &device);
    void _attemptDone(const QString &serial, QTcpSocket *socket, const DeviceRecord &device, const Target &target,
                      const QString &error);
    void _onSocketEnd(const QString &serial, QTcpSocket *socket, const QString &line);
    void _cancelAttempt(const QString &serial);
    void _closeSocket(const QString &serial, bool report);
    void _report(const QString &serial, bool up);

    LinkTimings timings;
    QList<DeviceRecord> watched;
    QHash<QString, QTcpSocket *> sockets;
    QHash<QString, QString> openedFor; // the raw_path each socket was opened for
    LinkStreams streams{this};
    QHash<QString, QPointer<QTcpSocket>> connecting; // the socket of the attempt under way
    QHash<QString, qint64> retryAt;
    LinkStatusBook status;
    QTimer timer;
};
