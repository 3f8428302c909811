#include "links/SerialPortManager.h"

#include "links/SerialLineWriter.h"

#include "links/MacBluetoothRfcomm.h"
#include "links/SerialPortScanner.h"
#include "logging/DebugPrint.h"
#include "platform/Seam.h"
#include "store/DeviceFields.h"
#include "store/DeviceKinds.h"

#include <QScopeGuard>

namespace {

QString serialOf(const DeviceRecord &device) { return DeviceFields::serialId(device); }
QString portOf(const DeviceRecord &device) { return device.value(QStringLiteral("port")).toString(); }

// A text field, or `fallback` when it is missing or empty.
QString textOr(const DeviceRecord &device, const QString &key, const QString &fallback)
{
    const QString text = device.value(key).toString();
    return text.isEmpty() ? fallback : text;
}

// A positive whole number, or `fallback` when it is missing or not one.
int numberOr(const DeviceRecord &device, const QString &key, int fallback)
{
    bool ok = false;
    const int value = device.value(key).toInt(&ok);
    return ok && value > 0 ? value : fallback;
}

// The line settings of a record, with the texts as they are shown in the log.
struct LineConfig
{
    SerialLineSettings settings;
    QString parityText;
    QString stopText;

    static LineConfig of(const DeviceRecord &device)
    {
        LineConfig config;
        config.settings.baudRate = numberOr(device, QStringLiteral("baud_rate"), 115200);
        config.settings.dataBits = numberOr(device, QStringLiteral("data_bits"), 8);
        config.parityText = textOr(device, QStringLiteral("parity"), QStringLiteral("None"));
        config.stopText = textOr(device, QStringLiteral("stop_bits"), QStringLiteral("1"));
        const QString parity = config.parityText.toLower();
        if (parity == u"odd")
            config.settings.parity = SerialParity::odd;
        else if (parity == u"even")
            config.settings.parity = SerialParity::even;
        else if (parity == u"mark")
            config.settings.parity = SerialParity::mark;
        else if (parity == u"space")
            config.settings.parity = SerialParity::space;
        else
            config.settings.parity = SerialParity::none;
        // There is no 1.5 here: such a line opens with one stop bit.
        config.settings.stopBits = config.stopText.startsWith(u'2') ? 2 : 1;
        return config;
    }

    // As in "115200 8None1".
    QString compact() const
    {
        return QStringLiteral("%1 %2%3%4").arg(settings.baudRate).arg(settings.dataBits).arg(parityText, stopText);
    }
};

bool isBusy(const SerialError &error)
{
    return error.code == 16 || error.message.contains(u"busy", Qt::CaseInsensitive);
}

// Repeated failures are logged on the first three attempts and then every twentieth.
bool worthLogging(int attempt) { return attempt <= 3 || attempt % 20 == 0; }

} // namespace

SerialPortManager::SerialPortManager(LinkTimings timings, QObject *parent)
    : QObject(parent), timings(std::move(timings))
{
    timer.setInterval(this->timings.checkInterval);
    connect(&timer, &QTimer::timeout, this, &SerialPortManager::_check);
}

SerialPortManager::~SerialPortManager()
{
    timer.stop();
    QSet<QString> open;
    for (const auto &entry : openPorts)
        open.insert(entry.first);
    for (const QString &serial : bluetoothAddresses.keys())
        open.insert(serial);
    for (const QString &serial : open)
        _closeLine(serial);
    readers.clear();
}

bool SerialPortManager::isSerialDevice(const DeviceRecord &device)
{
    return DeviceKinds::isFiscal(device) && device.value(QStringLiteral("is_active")).toBool()
           && !portOf(device).trimmed().isEmpty();
}

bool SerialPortManager::lineSettingsOptional(const QString &port)
{
    const QString name = port.toLower();
    return name.startsWith(u"/dev/ttyacm") || name.startsWith(u"/dev/cu.usbmodem") || name.startsWith(u"/dev/tty.usbmodem");
}

void SerialPortManager::init(const QList<DeviceRecord> &devices)
{
    // A device whose saved record no longer uses its line (inactive, or moved to the network)
    // gives the line back, so other software can use the port.
    QSet<QString> held(connecting.keyBegin(), connecting.keyEnd());
    for (const DeviceRecord &device : std::as_const(watched))
        held.insert(serialOf(device));
    watched.clear();
    for (const DeviceRecord &device : devices)
        if (isSerialDevice(device))
            watched.append(device);
    for (const auto &entry : openPorts)
        held.insert(entry.first);
    for (const QString &serial : bluetoothAddresses.keys())
        held.insert(serial);
    for (const QString &serial : streams.serials())
        held.insert(serial);
    for (const QString &serial : std::as_const(held))
        if (!LinkStatusBook::watchedRecord(watched, serial))
            _release(serial, false);
    timer.start(timings.checkInterval);
    _check();
}

void SerialPortManager::_check()
{
    const qint64 now = timings.now();
    const QStringList present = scanSerialPorts();
    const QList<DeviceRecord> snapshot = watched;
    for (const DeviceRecord &device : snapshot) {
        const QString serial = serialOf(device);
        const QString port = portOf(device);
        if (port.isEmpty())
            continue;

        if (MacBluetoothRfcomm::isPort(port)) {
            if (bluetoothAddresses.contains(serial))
                _report(serial, true);
            else if (!connecting.contains(serial) && retryAt.value(serial, now) <= now)
                _startAttempt(device);
            continue;
        }

        const auto line = openPorts.find(serial);
        if (line != openPorts.end()) {
            if (line->second->isOpen()) {
                if (present.contains(port)) {
                    _report(serial, true);
                } else {
                    _closeLine(serial);
                    _report(serial, false);
                }
                continue;
            }
            _closeLine(serial);
        }

        if (!present.contains(port)) {
            connecting.remove(serial);
            _report(serial, false);
            continue;
        }
        if (connecting.contains(serial) || retryAt.value(serial, now) > now)
            continue;
        const int failures = failureCounts.value(serial);
        if (failures <= 2 || failures % 20 == 0)
            debugPrint(QStringLiteral("[SerialPort] %1 present — connecting").arg(port));
        _startAttempt(device);
    }
}

void SerialPortManager::_startAttempt(const DeviceRecord &device)
{
    const QString serial = serialOf(device);
    if (connecting.contains(serial))
        return;
    const quint64 attempt = ++lastAttempt;
    connecting.insert(serial, attempt);
    retryAt.insert(serial, timings.now() + timings.retryAttempt.count());
    if (MacBluetoothRfcomm::isPort(portOf(device))) {
        _bluetoothStep(serial);
        _finishAttempt(serial, attempt);
        return;
    }
    // Right after the current work, so a check never opens lines in the middle of its pass.
    QMetaObject::invokeMethod(this, [this, device, attempt] { _lineStep(device, attempt); }, Qt::QueuedConnection);
}

void SerialPortManager::_bluetoothStep(const QString &serial)
{
    // No RFCOMM link is opened here: the device stays down and the step comes again when the
    // retry time set by the attempt has passed.
    _report(serial, false);
}

void SerialPortManager::_finishAttempt(const QString &serial, quint64 attempt)
{
    if (connecting.value(serial) == attempt)
        connecting.remove(serial);
}

void SerialPortManager::_lineStep(const DeviceRecord &device, quint64 attempt)
{
    const QString serial = serialOf(device);
    // Cancelled meanwhile (the device left, the manager was disposed, the line vanished).
    if (connecting.value(serial) != attempt)
        return;
    const QString port = portOf(device);
    const auto finish = qScopeGuard([this, serial, attempt] { _finishAttempt(serial, attempt); });

    if (port.isEmpty()) {
        _report(serial, false);
        return;
    }
    if (!scanSerialPorts().contains(port)) {
        retryAt.insert(serial, timings.now() + timings.retryNotPresent.count());
        _report(serial, false);
        return;
    }

    _closeLine(serial);

    SerialError constructError;
    std::unique_ptr<SerialPort> line = Seam<SerialBackend>::get().portByName(port, &constructError);
    if (!line) {
        _noteFailure(serial, QStringLiteral("Constructing"), port, constructError);
        _report(serial, false);
        return;
    }

    if (!line->openReadWrite()) {
        const SerialError error =
            line->lastError().value_or(SerialError{-1, QStringLiteral("openReadWrite returned false")});
        line->close();
        line.reset();
        if (isBusy(error)) {
            debugPrint(QStringLiteral("[SerialPort] %1 busy (errno 16) — another process holds it (brltty? ModemManager?). "
                                      "Check with: fuser -v %1 ; systemctl is-active ModemManager brltty. Retrying in %2 s.")
                           .arg(port)
                           .arg(timings.retryBusy.count() / 1000));
            failureCounts[serial] += 1;
            retryAt.insert(serial, timings.now() + timings.retryBusy.count());
        } else {
            _noteFailure(serial, QStringLiteral("Opening"), port, error);
        }
        _report(serial, false);
        return;
    }

    const LineConfig config = LineConfig::of(device);
    if (!line->applySettings(config.settings)) {
        const SerialError error =
            line->lastError().value_or(SerialError{-1, QStringLiteral("the line settings were refused")});
        if (lineSettingsOptional(port)) {
            debugPrint(QStringLiteral("[SerialPort] %1 opened; the driver would not take its line state yet (%2). "
                                      "Continuing anyway with %3 unapplied: a USB CDC link has no line settings, so they "
                                      "do not affect the bytes.")
                           .arg(port, error.text(), config.compact()));
        } else {
            line->close();
            line.reset();
            const QString stage = QStringLiteral("Applying (%1 baud, %2 bits, %3 parity, %4 stop) to")
                                      .arg(config.settings.baudRate)
                                      .arg(config.settings.dataBits)
                                      .arg(config.parityText, config.stopText);
            _noteFailure(serial, stage, port, error,
                         QStringLiteral("[SerialPort] %1 attempts on this port. The call reads the port state before "
                                        "applying anything, so this is usually the driver not answering rather than the "
                                        "settings being wrong — and the errno above is unreliable for it. If it never "
                                        "clears, check the cable and whether the device is a real serial port at all."));
            _report(serial, false);
            return;
        }
    }

    openPorts[serial] = std::move(line);
    retryAt.remove(serial);
    failureCounts.remove(serial);
    _setUpStream(serial);
    _report(serial, true);
    debugPrint(QStringLiteral("[SerialPort] Opened %1 (%2)").arg(port, config.compact()));
}

void SerialPortManager::_noteFailure(const QString &serial, const QString &stage, const QString &port,
                                     const SerialError &error, const QString &configurationHint)
{
    const int attempt = ++failureCounts[serial];
    retryAt.insert(serial, timings.now() + timings.retryFailure.count());
    if (!worthLogging(attempt))
        return;
    QString line = QStringLiteral("[SerialPort] %1 %2 failed (attempt %3, retry in %4s): %5")
                       .arg(stage, port)
                       .arg(attempt)
                       .arg(timings.retryFailure.count() / 1000)
                       .arg(error.text());
    if (!configurationHint.isEmpty() && attempt >= 20)
        line += u'\n' + configurationHint.arg(attempt);
    debugPrint(line);
}

void SerialPortManager::_setUpStream(const QString &serial)
{
    readers.erase(serial);
    const auto line = openPorts.find(serial);
    if (line == openPorts.end())
        return;
    ReplyStream *stream = streams.start(serial);
    std::unique_ptr<SerialReader> reader = line->second->startReader(int(timings.readTimeout.count()));
    connect(reader.get(), &SerialReader::chunk, stream, &ReplyStream::chunk);
    readers[serial] = std::move(reader);
}

void SerialPortManager::_closeLine(const QString &serial)
{
    streams.tearDown(serial);
    const auto reader = readers.find(serial);
    if (reader != readers.end()) {
        reader->second->close();
        readers.erase(reader);
    }
    const auto address = bluetoothAddresses.constFind(serial);
    if (address != bluetoothAddresses.cend()) {
        const QString closing = *address;
        bluetoothAddresses.erase(address);
        MacBluetoothRfcomm::close(closing); // errors are of no interest
    }
    const auto line = openPorts.find(serial);
    if (line != openPorts.end()) {
        std::unique_ptr<SerialPort> port = std::move(line->second);
        openPorts.erase(line);
        if (port->isOpen())
            port->close();
    }
}

void SerialPortManager::_report(const QString &serial, bool up)
{
    status.report(serial, up, watched, onLinkUp, onLinkDown);
}

void SerialPortManager::connectDevice(const DeviceRecord &device)
{
    const QString serial = serialOf(device);
    if (!isSerialDevice(device)) {
        // Saved as inactive or moved to the network: a line it still holds is given back.
        if (LinkStatusBook::watchedRecord(watched, serial) || openPorts.count(serial) > 0
            || bluetoothAddresses.contains(serial) || connecting.contains(serial))
            _release(serial, false);
        return;
    }
    watched.removeIf([&](const DeviceRecord &d) { return serialOf(d) == serial; });
    watched.append(device);
    failureCounts.remove(serial);

    if (openPorts.count(serial) > 0 || bluetoothAddresses.contains(serial)) {
        // The stored state stays as it is, so a device that comes back unchanged is not
        // reported again.
        _closeLine(serial);
        retryAt.insert(serial, timings.now() + timings.reopenDelay.count());
        QTimer::singleShot(timings.recheckDelay, this, &SerialPortManager::_check);
        return;
    }
    retryAt.remove(serial);
    _startAttempt(device);
}

void SerialPortManager::disconnectDevice(const QString &serial)
{
    _release(serial, true);
}

void SerialPortManager::_release(const QString &serial, bool publishAlways)
{
    watched.removeIf([&](const DeviceRecord &d) { return serialOf(d) == serial; });
    connecting.remove(serial);
    retryAt.remove(serial);
    failureCounts.remove(serial);
    _closeLine(serial);
    status.remove(serial, publishAlways);
}

void SerialPortManager::disposeAll()
{
    timer.stop();
    connecting.clear();
    retryAt.clear();
    failureCounts.clear();
    QSet<QString> open;
    for (const auto &entry : openPorts)
        open.insert(entry.first);
    for (const QString &serial : bluetoothAddresses.keys())
        open.insert(serial);
    for (const QString &serial : streams.serials())
        open.insert(serial);
    for (const QString &serial : open)
        _closeLine(serial);
    status.clear();
}

ReplyStream *SerialPortManager::getStream(const QString &serial) { return streams.get(serial); }

SerialPort *SerialPortManager::ports(const QString &serial) const
{
    const auto line = openPorts.find(serial);
    return line == openPorts.end() ? nullptr : line->second.get();
}

std::optional<QString> SerialPortManager::bluetoothLinks(const QString &serial) const
{
    const auto address = bluetoothAddresses.constFind(serial);
    if (address == bluetoothAddresses.cend())
        return std::nullopt;
    return *address;
}

bool SerialPortManager::isLineOpen(const QString &serial) const
{
    const SerialPort *line = ports(serial);
    return line && line->isOpen();
}

bool SerialPortManager::hasBluetoothLink(const QString &serial) const { return bluetoothAddresses.contains(serial); }

SerialWriteResult SerialPortManager::writeLine(const QString &serial, const QByteArray &bytes, int timeoutMs)
{
    SerialPort *line = ports(serial);
    if (!line || !line->isOpen())
        return SerialWriteResult{false, 0, QStringLiteral("the line is not open")};
    const qint64 written = line->write(bytes, timeoutMs);
    if (written < 0) {
        const SerialError error = line->lastError().value_or(SerialError{-1, QStringLiteral("write failed")});
        return SerialWriteResult{false, 0, error.text()};
    }
    return SerialWriteResult{true, written, QString()};
}

namespace {
// The log lines are made outside the coroutine: GCC 12 cannot compile string literals in one.
void logBluetoothWrite(const QString &address, const MacBluetoothRfcomm::WriteOutcome &outcome)
{
    if (!outcome.error.isEmpty())
        debugPrint(QStringLiteral("[SerialPort] Bluetooth write to %1 failed: %2").arg(address, outcome.error));
    else if (!outcome.written)
        debugPrint(QStringLiteral("[SerialPort] Bluetooth write to %1 failed").arg(address));
}

QCoro::Task<void> writeOverRfcomm(QString address, QByteArray bytes)
{
    const MacBluetoothRfcomm::WriteOutcome outcome = co_await MacBluetoothRfcomm::write(address, bytes);
    logBluetoothWrite(address, outcome);
}
} // namespace

void SerialPortManager::writeBluetooth(const QString &serial, const QByteArray &bytes)
{
    const std::optional<QString> address = bluetoothLinks(serial);
    if (!address)
        return;
    writeOverRfcomm(*address, bytes);
}

namespace {

bool isBluetoothChannel(const DeviceRecord &device)
{
    return device.value(QStringLiteral("port")).toString().startsWith(u"bt:", Qt::CaseInsensitive);
}

} // namespace

std::optional<DeviceLink> SerialPortManager::linkFor(const QString &serial, const DeviceRecord &device, bool quiet)
{
    if (isBluetoothChannel(device)) {
        ReplyStream *stream = hasBluetoothLink(serial) ? getStream(serial) : nullptr;
        if (!stream)
            return std::nullopt;
        return DeviceLink{stream, [this, serial](const QByteArray &bytes) { writeBluetooth(serial, bytes); }};
    }
    ReplyStream *stream = isLineOpen(serial) ? getStream(serial) : nullptr;
    if (!stream)
        return std::nullopt;
    return DeviceLink{stream, SerialLineWriter::make([this, serial](const QByteArray &bytes,
                                                                    int timeoutMs) { return writeLine(serial, bytes, timeoutMs); },
                                                     serial, device.value(QStringLiteral("baud_rate")), quiet)};
}

QString SerialPortManager::notConnectedLine(const DeviceRecord &device) const
{
    return isBluetoothChannel(device) ? QStringLiteral("[Executor] Bluetooth not open for %1")
                                      : QStringLiteral("[Executor] Port not open for %1");
}
