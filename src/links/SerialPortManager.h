#pragma once

#include "common/Observable.h"
#include "common/Records.h"
#include "links/LinkProvider.h"
#include "links/LinkStatusBook.h"
#include "links/LinkStreams.h"
#include "links/LinkTimings.h"
#include "platform/SerialBackend.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

// Keeps the serial lines of the configured fiscal devices and pay terminals open: watches the
// Device records, notices lines that come and go, opens and configures them, turns the bytes
// of each line into the device's reply stream and reports every change of a device's line
// between up and down. Desktop Bluetooth channels ("bt:{address}" ports) are watched too;
// nothing opens them yet, so they stay down.
//
// The serial library is reached through the SerialBackend seam only. Opening and configuring
// run synchronously on the event loop; the readers run in the background.
class SerialPortManager : public QObject, public LinkProvider
{
    Q_OBJECT
public:
    explicit SerialPortManager(LinkTimings timings = {}, QObject *parent = nullptr);
    // Closes every line without reports.
    ~SerialPortManager() override;

    // "serial" or "pos", active, and a port that is not blank.
    static bool isSerialDevice(const DeviceRecord &device);
    // USB CDC lines, whose drivers may refuse line settings that mean nothing to them.
    static bool lineSettingsOptional(const QString &port);

    // Watches the records that are serial devices (replacing the earlier list), restarts the
    // periodic check and runs one at once. Lines of devices that left the list stay open.
    void init(const QList<DeviceRecord> &devices) override;
    // (Re)connects one added or edited device. A device whose line is open is closed and
    // reopened about a second later without a report in between.
    void connectDevice(const DeviceRecord &device);
    // Stops watching the device and closes its line. No down report.
    void disconnectDevice(const QString &serial) override;
    // Stops the check and closes everything. No down reports.
    void disposeAll() override;

    ReplyStream *getStream(const QString &serial);
    // The device's line, or nullptr.
    SerialPort *ports(const QString &serial) const;
    // The RFCOMM address of the device's open Bluetooth link, if any.
    std::optional<QString> bluetoothLinks(const QString &serial) const;
    // Sends over the device's Bluetooth link when one is open; does not wait.
    void writeBluetooth(const QString &serial, const QByteArray &bytes);

    // The ports table holds a line for the device and that line's port is open.
    bool isLineOpen(const QString &serial) const;
    // The bluetoothLinks table holds an address for the device.
    bool hasBluetoothLink(const QString &serial) const;
    // Blocking write on the device's line with a time-out in milliseconds.
    SerialWriteResult writeLine(const QString &serial, const QByteArray &bytes, int timeoutMs);

    // As a link provider: serial lines open once the service has accepted a login; every record
    // that no other kind of link routes is the serial lines' ("bt:" ports are desktop Bluetooth
    // channels, the rest lines written with a blocking time-out).
    QString announcementName() const override { return QStringLiteral("Port"); }
    bool startsAtLogin() const override { return true; }
    bool watches(const DeviceRecord &device) const override { return isSerialDevice(device); }
    const ObservableBase &statusChanges() const override { return status.table; }
    bool routes(const DeviceRecord &) const override { return true; }
    std::optional<DeviceLink> linkFor(const QString &serial, const DeviceRecord &device, bool quiet) override;
    QString notConnectedLine(const DeviceRecord &device) const override;

    // serial id -> line up; replaced as a whole on every change.
    Observable<QMap<QString, bool>> &statusTable() { return status.table; }
    QList<DeviceRecord> watchedDevices() const { return watched; }


    // One pass of the periodic check (run by the timer; tests call it directly).
    void _check();

private:
    void _startAttempt(const DeviceRecord &device);
    void _bluetoothStep(const QString &serial);
    void _lineStep(const DeviceRecord &device, quint64 attempt);
    void _finishAttempt(const QString &serial, quint64 attempt);
    void _noteFailure(const QString &serial, const QString &stage, const QString &port, const SerialError &error,
                      const QString &configurationHint = QString());
    void _setUpStream(const QString &serial);
    void _closeLine(const QString &serial);
    void _report(const QString &serial, bool up);

    LinkTimings timings;
    QList<DeviceRecord> watched;
    std::map<QString, std::unique_ptr<SerialPort>> openPorts;
    QHash<QString, QString> bluetoothAddresses;
    std::map<QString, std::unique_ptr<SerialReader>> readers;
    LinkStreams streams{this};
    QHash<QString, quint64> connecting; // the attempt under way per device
    quint64 lastAttempt = 0;
    QHash<QString, qint64> retryAt;     // earliest next attempt, on the timings clock
    QHash<QString, int> failureCounts;
    LinkStatusBook status;
    QTimer timer;
};
