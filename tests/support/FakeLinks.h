#pragma once

#include "DeviceEmulator.h"
#include "executor/DeviceLinks.h"

#include <QHash>
#include <QSet>

#include <optional>

// Link managers for tests: every device is a DeviceEmulator reached through the same
// interfaces the real managers implement.

class FakeSerialLinks : public SerialLinks
{
public:
    struct Line
    {
        DeviceEmulator *device = nullptr;
        bool open = true;          // a serial line: the port is open
        bool bluetooth = false;    // a "bt:" channel instead of a line
    };
    QHash<QString, Line> lines;

    struct Write
    {
        QString serial;
        QByteArray bytes;
        int timeoutMs = 0; // -1 for Bluetooth channel writes
    };
    QList<Write> log;

    // Forced outcome of the next line writes (a short write, an error), used up in order.
    QList<SerialWriteResult> forcedResults;

    void addLine(const QString &serial, DeviceEmulator *device) { lines.insert(serial, Line{device, true, false}); }
    void addBluetooth(const QString &serial, DeviceEmulator *device) { lines.insert(serial, Line{device, true, true}); }

    bool isLineOpen(const QString &serial) const override
    {
        const auto it = lines.constFind(serial);
        return it != lines.cend() && !it->bluetooth && it->open;
    }
    bool hasBluetoothLink(const QString &serial) const override
    {
        const auto it = lines.constFind(serial);
        return it != lines.cend() && it->bluetooth && it->open;
    }
    ReplyStream *getStream(const QString &serial) override
    {
        const auto it = lines.constFind(serial);
        return it != lines.cend() && it->device ? &it->device->stream : nullptr;
    }
    void writeBluetooth(const QString &serial, const QByteArray &bytes) override
    {
        log.append(Write{serial, bytes, -1});
        if (DeviceEmulator *device = lines.value(serial).device)
            device->receive(bytes);
    }
    SerialWriteResult writeLine(const QString &serial, const QByteArray &bytes, int timeoutMs) override
    {
        log.append(Write{serial, bytes, timeoutMs});
        if (!forcedResults.isEmpty())
            return forcedResults.takeFirst();
        if (DeviceEmulator *device = lines.value(serial).device)
            device->receive(bytes);
        return SerialWriteResult{true, bytes.size(), {}};
    }
};

class FakeTcpLinks : public TcpLinks
{
public:
    QHash<QString, DeviceEmulator *> devices; // watched devices; connected when not in `down`
    QSet<QString> down;
    QList<QByteArray> written;

    bool watches(const DeviceRecord &record) const override
    {
        return devices.contains(record.value(QStringLiteral("serial_id")).toString());
    }
    bool isConnected(const QString &serial) const override { return devices.contains(serial) && !down.contains(serial); }
    ReplyStream *getStream(const QString &serial) override
    {
        DeviceEmulator *device = devices.value(serial);
        return device ? &device->stream : nullptr;
    }
    void writeSync(const QString &serial, const QByteArray &bytes) override
    {
        written.append(bytes);
        if (DeviceEmulator *device = devices.value(serial))
            device->receive(bytes);
    }
};

class FakeBluetoothLinks : public BluetoothLinks
{
public:
    QHash<QString, DeviceEmulator *> devices;
    QSet<QString> down;

    bool isConnected(const QString &serial) const override { return devices.contains(serial) && !down.contains(serial); }
    ReplyStream *getStream(const QString &serial) override
    {
        DeviceEmulator *device = devices.value(serial);
        return device ? &device->stream : nullptr;
    }
    void writeSync(const QString &serial, const QByteArray &bytes) override
    {
        if (DeviceEmulator *device = devices.value(serial))
            device->receive(bytes);
    }
};

class FakeUsbLinks : public UsbLinks
{
public:
    QSet<QString> watched;
    bool watches(const DeviceRecord &record) const override
    {
        return watched.contains(record.value(QStringLiteral("serial_id")).toString());
    }
};
