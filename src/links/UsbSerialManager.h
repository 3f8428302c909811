#pragma once

#include "common/Observable.h"
#include "common/Records.h"
#include "links/LinkProvider.h"
#include "links/LinkStatusBook.h"

#include <QList>
#include <QMap>
#include <QString>

// USB serial links of mobile builds: "serial" and "pos" devices whose raw_name begins with
// "usb:". Desktop builds have no USB serial facility, so no such link ever opens: the executor
// answers these devices "not_connected", and the manager reports nothing.
class UsbSerialManager : public LinkProvider
{
public:
    // "serial" or "pos", active, and a raw_name beginning with "usb:" (in that case).
    static bool isUsbDevice(const DeviceRecord &device);
    bool watches(const DeviceRecord &device) const override { return isUsbDevice(device); }

    // Replaces the watched records. Opens nothing by itself.
    void init(const QList<DeviceRecord> &devices) override;
    // The device's state; false when there is none.
    bool isConnected(const QString &serial) const { return status.state(serial).value_or(false); }
    // Forgets the watched records and every state and publishes the empty table.
    void disposeAll() override;
    // Forgets the device's state.
    void disconnectDevice(const QString &serial) override { status.remove(serial); }

    // As a link provider: USB lines never announce or withdraw a device by themselves, and on
    // this build no link is ever up.
    QString announcementName() const override { return QString(); }
    const ObservableBase &statusChanges() const override { return status.table; }
    bool routes(const DeviceRecord &device) const override { return isUsbDevice(device); }
    std::optional<DeviceLink> linkFor(const QString &, const DeviceRecord &, bool) override { return std::nullopt; }
    QString notConnectedLine(const DeviceRecord &) const override { return QStringLiteral("[Executor] USB not connected for %1"); }

    // serial id -> connected; replaced as a whole on every change.
    Observable<QMap<QString, bool>> &statusTable() { return status.table; }
    QList<DeviceRecord> watchedDevices() const { return watched; }

private:
    QList<DeviceRecord> watched;
    LinkStatusBook status;
};
