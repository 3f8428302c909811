#include "executor/KeepAlive.h"

#include "executor/SerialExecutor.h"
#include "logging/DebugPrint.h"
#include "store/DeviceFields.h"

#include <QPointer>

KeepAlive::KeepAlive(Host host, ExecutorTimings timings, QObject *parent)
    : QObject(parent), host(std::move(host)), timings(std::move(timings))
{
}

std::optional<KeepAlive::Probe> KeepAlive::_probeFor(const QString &protocol)
{
    if (protocol == u"datecs")
        return Probe{0x5A, QByteArray(1, '\x09')};
    if (protocol == u"tremol")
        return Probe{0x20, {}};
    if (protocol == u"pay_terminal")
        return Probe{0x3D, QByteArray(1, '\x00')};
    if (protocol == u"printec")
        return Probe{0, {}};
    return std::nullopt;
}

std::optional<bool> KeepAlive::linkAlive(const QString &serial) const
{
    const auto it = linkAliveBySerial.constFind(serial);
    if (it == linkAliveBySerial.cend())
        return std::nullopt;
    return *it;
}

void KeepAlive::start()
{
    tickTimer = std::make_unique<QTimer>();
    tickTimer->setInterval(timings.keepAliveTick);
    connect(tickTimer.get(), &QTimer::timeout, this, &KeepAlive::_probeAll);
    tickTimer->start();
    _probeAll();
}

void KeepAlive::stop()
{
    tickTimer.reset();
}

void KeepAlive::resetAnnouncements()
{
    announced.clear();
    lastAnswerAt.clear();
}

void KeepAlive::forget(const QString &serial)
{
    linkAliveBySerial.remove(serial);
    announced.remove(serial);
    missedProbes.remove(serial);
    lastAnswerAt.remove(serial);
    _publishStatus();
}

void KeepAlive::_probeAll()
{
    const QMap<QString, DeviceRecord> snapshot = host.devices();
    const qint64 now = timings.now();
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        const DeviceRecord &device = it.value();
        if (!DeviceFields::textOnly(device, QStringLiteral("serial_id")))
            continue;
        if (!DeviceFields::flag(device, QStringLiteral("is_active")))
            continue;
        const std::optional<Probe> probe = _probeFor(SerialExecutor::protocolOf(device));
        if (!probe)
            continue;
        const QString serial = it.key();
        if (host.deviceBusy(serial))
            continue;
        const auto last = lastAnswerAt.constFind(serial);
        if (last != lastAnswerAt.cend() && now - *last <= timings.answerFresh.count())
            continue;
        // Not awaited: the probe runs through the device's queue and reports by itself.
        _probeOne(serial, *probe);
    }
}

QCoro::Task<void> KeepAlive::_probeOne(QString serial, Probe probe)
{
    const QPointer<KeepAlive> self(this);
    const Ask ask{
        {QStringLiteral("command"), QStringLiteral("ask")},
        {QStringLiteral("cmd"), probe.cmd},
        {QStringLiteral("data"), QString::fromLatin1(probe.data.toBase64())},
        {QStringLiteral("__keepalive__"), true},
    };
    CommandResult result;
    try {
        result = co_await host.run(serial, ask);
    } catch (...) {
        result = CommandResult{{QStringLiteral("status"), QStringLiteral("ERROR")}};
    }
    // A device removed while its probe ran has no state left to update.
    if (!self || !host.device(serial))
        co_return;

    const QString status = result.value(QStringLiteral("status")).toString();
    const QString message = result.value(QStringLiteral("message")).toString();
    if (status == u"OK" || message == u"not_ready") {
        // A Tremol printer that stays busy is alive all the same.
        markAnswered(serial, result);
        co_return;
    }
    if (message == u"not_connected") {
        if (linkAliveBySerial.value(serial, false)) {
            markLost(serial);
            if (onUnregister)
                onUnregister(serial);
        }
        co_return;
    }

    const int count = ++missedProbes[serial];
    if (count < 2)
        co_return;
    const auto alive = linkAliveBySerial.constFind(serial);
    if (alive != linkAliveBySerial.cend() && !*alive)
        co_return; // already withdrawn
    linkAliveBySerial.insert(serial, false);
    announced.remove(serial);
    _publishStatus();
    const QVariantList statusBytes = result.value(QStringLiteral("status_bytes")).toList();
    const QString reason = statusBytes.isEmpty()
                               ? QStringLiteral("no reply")
                               : QStringLiteral("status=0x%1").arg(statusBytes.first().toInt(), 0, 16);
    debugPrint(QStringLiteral("[KeepAlive] %1 — NOT answering (%2) after %3 probes — unregistering")
                   .arg(serial, reason)
                   .arg(count));
    if (onUnregister)
        onUnregister(serial);
}

void KeepAlive::markAnswered(const QString &serial, const CommandResult &result)
{
    lastAnswerAt.insert(serial, timings.now());
    missedProbes.remove(serial);
    if (!linkAliveBySerial.value(serial, false)) {
        linkAliveBySerial.insert(serial, true);
        _publishStatus();
        debugPrint(QStringLiteral("[KeepAlive] %1 — answering%2").arg(serial, _detail(result)));
    }
    if (!announced.contains(serial)) {
        announced.insert(serial);
        debugPrint(QStringLiteral("[KeepAlive] %1 — announcing to the server").arg(serial));
        const std::optional<DeviceRecord> device = host.device(serial);
        if (device && onRegister)
            onRegister(serial, *device);
    }
}

void KeepAlive::markLost(const QString &serial)
{
    lastAnswerAt.remove(serial);
    missedProbes.remove(serial);
    announced.remove(serial);
    if (linkAliveBySerial.value(serial, false)) {
        linkAliveBySerial.insert(serial, false);
        _publishStatus();
        debugPrint(QStringLiteral("[KeepAlive] %1 — link lost").arg(serial));
    }
}

void KeepAlive::_publishStatus()
{
    linkStatusValue.set(linkAliveBySerial);
}

QString KeepAlive::_detail(const CommandResult &result)
{
    const QVariant answer = result.value(QStringLiteral("answer"));
    if (answer.typeId() == QMetaType::QVariantList) {
        const QVariantList bytes = answer.toList();
        qsizetype tab = -1;
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if (bytes.at(i).toInt() == 0x09) {
                tab = i;
                break;
            }
        }
        if (tab > 0) {
            QString code;
            for (qsizetype i = 0; i < tab; ++i)
                code += QChar(char16_t(bytes.at(i).toInt() & 0xFF));
            return QStringLiteral(" (ErrorCode=%1)").arg(code);
        }
    }
    const QVariantList statusBytes = result.value(QStringLiteral("status_bytes")).toList();
    if (!statusBytes.isEmpty())
        return QStringLiteral(" (ST=0x%1)").arg(statusBytes.first().toInt(), 0, 16);
    return QString();
}
