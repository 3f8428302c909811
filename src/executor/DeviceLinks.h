#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "common/Records.h"

// What the executor needs of the link managers. The managers implement these; the executor only
// ever sees the interfaces, so it is built and tested with fakes.

// Byte chunks arriving from one device, in order. A broadcast: every command subscribes for its
// own reply (connect before writing) and disconnects when done, so a stream outlives any number
// of subscribers. The manager that owns the link owns the stream.
class ReplyStream : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void chunk(const QByteArray &bytes);
};

// Outcome of a blocking write on a serial line.
struct SerialWriteResult
{
    bool ok = false;         // false: the line raised an error (text in `error`)
    qint64 written = 0;      // bytes the line accepted before the time-out
    QString error;
};

// Serial lines and desktop Bluetooth ("bt:{address}") channels.
class SerialLinks
{
public:
    virtual ~SerialLinks() = default;
    // The ports table holds a line for the device and that line's port is open.
    virtual bool isLineOpen(const QString &serial) const = 0;
    // The bluetoothLinks table holds an address for the device.
    virtual bool hasBluetoothLink(const QString &serial) const = 0;
    // The device's reply stream, or nullptr when it has none.
    virtual ReplyStream *getStream(const QString &serial) = 0;
    // Asynchronous; not awaited by the caller.
    virtual void writeBluetooth(const QString &serial, const QByteArray &bytes) = 0;
    // Blocking write on the device's line with a time-out in milliseconds.
    virtual SerialWriteResult writeLine(const QString &serial, const QByteArray &bytes, int timeoutMs) = 0;
};

// TCP targets ("tcp:{host}:{port}" in raw_path).
class TcpLinks
{
public:
    virtual ~TcpLinks() = default;
    // True for records this manager serves: type "serial" or "pos", active, raw_path a TCP target.
    virtual bool watches(const DeviceRecord &record) const = 0;
    virtual bool isConnected(const QString &serial) const = 0;
    virtual ReplyStream *getStream(const QString &serial) = 0;
    // A failed write tears the link down inside the manager.
    virtual void writeSync(const QString &serial, const QByteArray &bytes) = 0;
};

// Mobile Bluetooth serial links (device type "bluetooth").
class BluetoothLinks
{
public:
    virtual ~BluetoothLinks() = default;
    virtual bool isConnected(const QString &serial) const = 0;
    virtual ReplyStream *getStream(const QString &serial) = 0;
    // Queues the bytes; errors are logged by the manager.
    virtual void writeSync(const QString &serial, const QByteArray &bytes) = 0;
};

// Mobile USB serial links ("usb:{name}" in raw_name). On desktop builds no such link is ever
// ready, so these devices are answered "not connected".
class UsbLinks
{
public:
    virtual ~UsbLinks() = default;
    virtual bool watches(const DeviceRecord &record) const = 0;
};
