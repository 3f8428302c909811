#include "links/TcpSerialManager.h"

#include "logging/DebugPrint.h"
#include "store/DeviceFields.h"
#include "store/DeviceKinds.h"

#include <QTcpSocket>

namespace {

const QString kConnectTimeout = QStringLiteral("connectTimeout");

QString serialOf(const DeviceRecord &device) { return DeviceFields::serialId(device); }
QString rawPathOf(const DeviceRecord &device) { return DeviceFields::text(device, QStringLiteral("raw_path")); }

} // namespace

TcpSerialManager::TcpSerialManager(LinkTimings timings, QObject *parent) : QObject(parent), timings(std::move(timings))
{
    timer.setInterval(this->timings.checkInterval);
    connect(&timer, &QTimer::timeout, this, &TcpSerialManager::_check);
}

TcpSerialManager::~TcpSerialManager()
{
    timer.stop();
    for (const QString &serial : connecting.keys())
        _cancelAttempt(serial);
    for (const QString &serial : sockets.keys())
        _closeSocket(serial, false);
}

bool TcpSerialManager::isNetworked(const DeviceRecord &device)
{
    return DeviceKinds::isNetworked(device) && device.value(QStringLiteral("is_active")).toBool();
}

void TcpSerialManager::init(const QList<DeviceRecord> &devices)
{
    watched.clear();
    for (const DeviceRecord &device : devices)
        if (isNetworked(device))
            watched.append(device);
    _dropStaleSockets();
    timer.start(timings.checkInterval);
    _check();
}

void TcpSerialManager::_check()
{
    _dropStaleSockets();
    const qint64 now = timings.now();
    const QList<DeviceRecord> snapshot = watched;
    for (const DeviceRecord &device : snapshot) {
        const QString serial = serialOf(device);
        if (sockets.contains(serial) || connecting.contains(serial) || retryAt.value(serial, now) > now)
            continue;
        _connect(device);
    }
}

void TcpSerialManager::_dropStaleSockets()
{
    const QList<QString> open = sockets.keys();
    for (const QString &serial : open) {
        const std::optional<DeviceRecord> device = LinkStatusBook::watchedRecord(watched, serial);
        if (device && rawPathOf(*device) == openedFor.value(serial))
            continue;
        debugPrint(QStringLiteral("[TCP] %1 target changed or gone — dropping the old socket").arg(serial));
        _closeSocket(serial, true);
    }
}

void TcpSerialManager::_connect(const DeviceRecord &device)
{
    const std::optional<Target> target = parseTarget(device.value(QStringLiteral("raw_path")));
    if (!target)
        return;
    const QString serial = serialOf(device);
    auto *socket = new QTcpSocket(this);
    connecting.insert(serial, socket);

    // The time-out is parented to the socket, so both go together.
    auto *timeout = new QTimer(socket);
    timeout->setObjectName(kConnectTimeout);
    timeout->setSingleShot(true);
    const Target where = *target;
    connect(socket, &QTcpSocket::connected, this,
            [this, serial, socket, device, where] { _attemptDone(serial, socket, device, where, QString()); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, serial, socket, device, where] {
        _attemptDone(serial, socket, device, where, socket->errorString());
    });
    connect(timeout, &QTimer::timeout, this, [this, serial, socket, device, where] {
        _attemptDone(serial, socket, device, where,
                     QStringLiteral("no connection within %1 s").arg(timings.connectTimeout.count() / 1000.0));
    });
    timeout->start(timings.connectTimeout);
    socket->connectToHost(where.host, where.port);
}

void TcpSerialManager::_attemptDone(const QString &serial, QTcpSocket *socket, const DeviceRecord &device,
                                    const Target &target, const QString &error)
{
    // Only the first outcome of the attempt counts, and only while the attempt still stands.
    socket->disconnect(this);
    // Only our own time-out: the socket keeps timers of its own among its children.
    if (QTimer *timeout = socket->findChild<QTimer *>(kConnectTimeout, Qt::FindDirectChildrenOnly)) {
        timeout->stop();
        timeout->deleteLater();
    }
    if (connecting.value(serial) != socket) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    connecting.remove(serial);

    if (!error.isEmpty()) {
        socket->abort();
        socket->deleteLater();
        retryAt.insert(serial, timings.now() + timings.retryUnreachable.count());
        if (status.state(serial) != std::optional<bool>(false))
            debugPrint(QStringLiteral("[TCP] %1 unreachable at %2:%3 (%4)").arg(serial, target.host, QString::number(target.port), error));
        _report(serial, false);
        return;
    }

    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    sockets.insert(serial, socket);
    openedFor.insert(serial, rawPathOf(device));
    ReplyStream *stream = streams.start(serial);
    connect(socket, &QTcpSocket::readyRead, stream, [socket, stream] { Q_EMIT stream->chunk(socket->readAll()); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, serial, socket](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            _onSocketEnd(serial, socket, QStringLiteral("[TCP] %1 closed by the device").arg(serial));
        else
            _onSocketEnd(serial, socket, QStringLiteral("[TCP] %1 read error: %2").arg(serial, socket->errorString()));
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, serial, socket] {
        _onSocketEnd(serial, socket, QStringLiteral("[TCP] %1 closed by the device").arg(serial));
    });
    retryAt.remove(serial);
    _report(serial, true);
    debugPrint(QStringLiteral("[TCP] Connected %1 to %2:%3").arg(serial, target.host, QString::number(target.port)));
}

void TcpSerialManager::_onSocketEnd(const QString &serial, QTcpSocket *socket, const QString &line)
{
    if (sockets.value(serial) != socket)
        return;
    // Bytes that arrived together with the end still belong to the device's answer.
    if (socket->bytesAvailable() > 0) {
        if (ReplyStream *stream = streams.get(serial))
            Q_EMIT stream->chunk(socket->readAll());
    }
    debugPrint(line);
    _closeSocket(serial, true);
}

void TcpSerialManager::_cancelAttempt(const QString &serial)
{
    const QPointer<QTcpSocket> socket = connecting.take(serial);
    if (!socket)
        return;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void TcpSerialManager::_closeSocket(const QString &serial, bool report)
{
    openedFor.remove(serial);
    streams.tearDown(serial);
    QTcpSocket *socket = sockets.take(serial);
    if (!socket)
        return;
    socket->disconnect(); // the feeding subscription and the event handlers
    socket->abort();
    socket->deleteLater();
    if (report)
        _report(serial, false);
}

void TcpSerialManager::_report(const QString &serial, bool up)
{
    status.report(serial, up, watched, onLinkUp, onLinkDown);
}

bool TcpSerialManager::isConnected(const QString &serial) const { return status.state(serial).value_or(false); }

ReplyStream *TcpSerialManager::getStream(const QString &serial) { return streams.get(serial); }

void TcpSerialManager::writeSync(const QString &serial, const QByteArray &bytes)
{
    QTcpSocket *socket = sockets.value(serial);
    if (!socket)
        return;
    if (socket->write(bytes) < 0) {
        debugPrint(QStringLiteral("[TCP] Write error for %1: %2").arg(serial, socket->errorString()));
        _closeSocket(serial, true);
        return;
    }
    // The frame leaves now rather than on the next turn of the event loop (the device's answer
    // time starts with it). A failure shows as the socket's error, like one found later.
    socket->flush();
}

void TcpSerialManager::disconnectDevice(const QString &serial)
{
    watched.removeIf([&](const DeviceRecord &d) { return serialOf(d) == serial; });
    retryAt.remove(serial);
    // An attempt under way would otherwise bring a link for a device nobody watches.
    _cancelAttempt(serial);
    _closeSocket(serial, true);
    status.remove(serial);
}

void TcpSerialManager::disposeAll()
{
    timer.stop();
    watched.clear();
    retryAt.clear();
    for (const QString &serial : connecting.keys())
        _cancelAttempt(serial);
    for (const QString &serial : sockets.keys())
        _closeSocket(serial, false);
    status.clear();
}

std::optional<DeviceLink> TcpSerialManager::linkFor(const QString &serial, const DeviceRecord &, bool)
{
    ReplyStream *stream = isConnected(serial) ? getStream(serial) : nullptr;
    if (!stream)
        return std::nullopt;
    // A failed write tears the link down here; the command then ends by its reply time-out.
    return DeviceLink{stream, [this, serial](const QByteArray &bytes) { writeSync(serial, bytes); }};
}
