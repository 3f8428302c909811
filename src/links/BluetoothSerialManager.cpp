#include "links/BluetoothSerialManager.h"

#include "logging/DebugPrint.h"

BluetoothSerialManager::BluetoothSerialManager(QObject *parent) : QObject(parent) {}

BluetoothSerialManager::~BluetoothSerialManager()
{
    for (const QString &serial : connections.keys())
        _close(serial);
}

bool BluetoothSerialManager::isBluetoothDevice(const DeviceRecord &device)
{
    return device.value(QStringLiteral("device_type")).toString().toLower() == u"bluetooth"
           && device.value(QStringLiteral("is_active")).toBool();
}

void BluetoothSerialManager::init(const QList<DeviceRecord> &devices)
{
    watched.clear();
    for (const DeviceRecord &device : devices)
        if (isBluetoothDevice(device))
            watched.append(device);
}

bool BluetoothSerialManager::isConnected(const QString &serial) const { return status.state(serial).value_or(false); }

ReplyStream *BluetoothSerialManager::getStream(const QString &serial) { return streams.get(serial); }

void BluetoothSerialManager::writeSync(const QString &serial, const QByteArray &bytes)
{
    QIODevice *connection = connections.value(serial);
    if (!connection || !connection->isOpen())
        return;
    if (connection->write(bytes) < 0)
        debugPrint(QStringLiteral("[BT] Write error for %1: %2").arg(serial, connection->errorString()));
}

void BluetoothSerialManager::adoptConnection(const QString &serial, QIODevice *connection)
{
    _close(serial);
    connection->setParent(this);
    connections.insert(serial, connection);
    connecting.remove(serial);
    retryAt.remove(serial);
    failureCounts.remove(serial);
    ReplyStream *stream = streams.start(serial);
    connect(connection, &QIODevice::readyRead, stream, [connection, stream] { Q_EMIT stream->chunk(connection->readAll()); });
    connect(connection, &QIODevice::readChannelFinished, this, [this, serial, connection] { _lost(serial, connection); });
    connect(connection, &QIODevice::aboutToClose, this, [this, serial, connection] { _lost(serial, connection); });
    _report(serial, true);
}

void BluetoothSerialManager::_lost(const QString &serial, QIODevice *connection)
{
    if (connections.value(serial) != connection)
        return;
    _close(serial);
    _report(serial, false);
}

void BluetoothSerialManager::_close(const QString &serial)
{
    streams.tearDown(serial);
    const QPointer<QIODevice> connection = connections.take(serial);
    if (!connection)
        return;
    connection->disconnect();
    connection->close();
    connection->deleteLater();
}

void BluetoothSerialManager::disposeAll()
{
    connecting.clear();
    retryAt.clear();
    for (const QString &serial : connections.keys())
        _close(serial);
    streams.tearDownAll();
    status.clear();
}

void BluetoothSerialManager::_report(const QString &serial, bool up)
{
    status.report(serial, up, watched, onLinkUp, onLinkDown);
}

bool BluetoothSerialManager::routes(const DeviceRecord &device) const
{
    return device.value(QStringLiteral("device_type")).toString().toLower() == u"bluetooth";
}

std::optional<DeviceLink> BluetoothSerialManager::linkFor(const QString &serial, const DeviceRecord &, bool)
{
    ReplyStream *stream = isConnected(serial) ? getStream(serial) : nullptr;
    if (!stream)
        return std::nullopt;
    return DeviceLink{stream, [this, serial](const QByteArray &bytes) { writeSync(serial, bytes); }};
}

void BluetoothSerialManager::disconnectDevice(const QString &serial)
{
    connecting.remove(serial);
    retryAt.remove(serial);
    _close(serial);
}
