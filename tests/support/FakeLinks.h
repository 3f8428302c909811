#pragma once

#include "DeviceEmulator.h"
#include "links/DeviceLinks.h"
#include "links/SerialLineWriter.h"

#include <QHash>
#include <QSet>

#include <optional>

// Link managers for tests: every device is a DeviceEmulator reached through the same
// interfaces the real managers implement.

class FakeSerialLinks : public CommandLinks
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

    bool routes(const DeviceRecord &) const override { return true; }
    std::optional<DeviceLink> linkFor(const QString &serial, const DeviceRecord &device, bool quiet) override
    {
        const auto it = lines.constFind(serial);
        if (it == lines.cend() || !it->open || !it->device)
            return std::nullopt;
        if (it->bluetooth)
            return DeviceLink{&it->device->stream, [this, serial](const QByteArray &bytes) { writeBluetooth(serial, bytes); }};
        return DeviceLink{&it->device->stream,
                          SerialLineWriter::make([this, serial](const QByteArray &bytes,
                                                                int timeoutMs) { return writeLine(serial, bytes, timeoutMs); },
                                                 serial, device.value(QStringLiteral("baud_rate")), quiet)};
    }
    QString notConnectedLine(const DeviceRecord &device) const override
    {
        return device.value(QStringLiteral("port")).toString().startsWith(u"bt:", Qt::CaseInsensitive)
                   ? QStringLiteral("[Executor] Bluetooth not open for %1")
                   : QStringLiteral("[Executor] Port not open for %1");
    }

    bool isLineOpen(const QString &serial) const
    {
        const auto it = lines.constFind(serial);
        return it != lines.cend() && !it->bluetooth && it->open;
    }
    bool hasBluetoothLink(const QString &serial) const
    {
        const auto it = lines.constFind(serial);
        return it != lines.cend() && it->bluetooth && it->open;
    }
    ReplyStream *getStream(const QString &serial)
    {
        const auto it = lines.constFind(serial);
        return it != lines.cend() && it->device ? &it->device->stream : nullptr;
    }
    void writeBluetooth(const QString &serial, const QByteArray &bytes)
    {
        log.append(Write{serial, bytes, -1});
        if (DeviceEmulator *device = lines.value(serial).device)
            device->receive(bytes);
    }
    SerialWriteResult writeLine(const QString &serial, const QByteArray &bytes, int timeoutMs)
    {
        log.append(Write{serial, bytes, timeoutMs});
        if (!forcedResults.isEmpty())
            return forcedResults.takeFirst();
        if (DeviceEmulator *device = lines.value(serial).device)
            device->receive(bytes);
        return SerialWriteResult{true, bytes.size(), {}};
    }
};

class FakeTcpLinks : public CommandLinks
{
public:
    QHash<QString, DeviceEmulator *> devices; // watched devices; connected when not in `down`
    QSet<QString> down;
    QList<QByteArray> written;

    bool routes(const DeviceRecord &record) const override
    {
        return devices.contains(record.value(QStringLiteral("serial_id")).toString());
    }
    std::optional<DeviceLink> linkFor(const QString &serial, const DeviceRecord &, bool) override
    {
        DeviceEmulator *device = devices.value(serial);
        if (!device || down.contains(serial))
            return std::nullopt;
        return DeviceLink{&device->stream, [this, serial](const QByteArray &bytes) { writeSync(serial, bytes); }};
    }
    QString notConnectedLine(const DeviceRecord &) const override { return QStringLiteral("[Executor] TCP not connected for %1"); }

    void writeSync(const QString &serial, const QByteArray &bytes)
    {
        written.append(bytes);
        if (DeviceEmulator *device = devices.value(serial))
            device->receive(bytes);
    }
};

class FakeBluetoothLinks : public CommandLinks
{
public:
    QHash<QString, DeviceEmulator *> devices;
    QSet<QString> down;

    bool routes(const DeviceRecord &record) const override
    {
        return record.value(QStringLiteral("device_type")).toString().toLower() == u"bluetooth";
    }
    std::optional<DeviceLink> linkFor(const QString &serial, const DeviceRecord &, bool) override
    {
        DeviceEmulator *device = devices.value(serial);
        if (!device || down.contains(serial))
            return std::nullopt;
        return DeviceLink{&device->stream, [device](const QByteArray &bytes) { device->receive(bytes); }};
    }
    QString notConnectedLine(const DeviceRecord &) const override { return QStringLiteral("[Executor] BT not connected for %1"); }
    bool notConnectedLoud() const override { return true; }
};

class FakeUsbLinks : public CommandLinks
{
public:
    QSet<QString> watched;
    bool routes(const DeviceRecord &record) const override
    {
        return watched.contains(record.value(QStringLiteral("serial_id")).toString());
    }
    std::optional<DeviceLink> linkFor(const QString &, const DeviceRecord &, bool) override { return std::nullopt; }
    QString notConnectedLine(const DeviceRecord &) const override { return QStringLiteral("[Executor] USB not connected for %1"); }
};
