#include "screens/PortWatch.h"

#include "links/SerialPortScanner.h"
#include "platform/OffLoop.h"
#include "store/StoreError.h"

#include <QPointer>
#include <QTimer>

#include <exception>

PortWatch::PortWatch(DeviceEditing editing, QString ownSerialId, std::chrono::milliseconds interval,
                     std::chrono::milliseconds newBadge, QObject *parent)
    : QObject(parent), editing(std::move(editing)), ownSerialId(std::move(ownSerialId)), newBadge(newBadge),
      timer(new QTimer(this))
{
    clock.start();
    timer->setInterval(interval);
    connect(timer, &QTimer::timeout, this, [this] {
        QCoro::Task<> pass = _watch();
        Q_UNUSED(pass);
    });
}

void PortWatch::start()
{
    rescan();
    timer->start();
}

void PortWatch::stop()
{
    timer->stop();
}

QCoro::Task<std::optional<QStringList>> PortWatch::_enumerate()
{
    return runOffLoop<std::optional<QStringList>>([]() -> std::optional<QStringList> {
        try {
            return scanSerialPorts();
        } catch (const std::exception &) {
            return std::nullopt;
        }
    });
}

QStringList PortWatch::freePorts(const QStringList &ports) const
{
    const QSet<QString> taken = editing.portsInUse(ownSerialId);
    QStringList free;
    for (const QString &port : ports) {
        if (!taken.contains(port))
            free.append(port);
    }
    return free;
}

void PortWatch::rescan()
{
    QCoro::Task<> scan = _rescan();
    Q_UNUSED(scan);
}

QCoro::Task<> PortWatch::_rescan()
{
    if (scanning)
        co_return;
    scanning = true;
    Q_EMIT changed();
    const QPointer<PortWatch> self(this);
    const std::optional<QStringList> listed = co_await _enumerate();
    if (!self)
        co_return;
    lastEnumerated = listed.value_or(QStringList());
    try {
        shown = listed ? freePorts(*listed) : QStringList();
    } catch (const StoreError &) {
        shown.clear();
    }
    scanning = false;
    Q_EMIT changed();
}

QCoro::Task<> PortWatch::_watch()
{
    if (scanning || watching || paused)
        co_return;
    watching = true;
    const QPointer<PortWatch> self(this);
    const std::optional<QStringList> listed = co_await _enumerate();
    if (!self)
        co_return;
    watching = false;
    // A reload that started meanwhile has the fresher list.
    if (!listed || scanning || paused)
        co_return;
    const QStringList &ports = *listed;

    const qint64 now = clock.elapsed();
    bool dropped = false;
    for (auto it = newMarks.begin(); it != newMarks.end();) {
        if (now - it.value() > newBadge.count()) {
            it = newMarks.erase(it);
            dropped = true;
        } else {
            ++it;
        }
    }

    bool differs = ports.size() != lastEnumerated.size();
    for (const QString &port : ports) {
        if (!lastEnumerated.contains(port)) {
            differs = true;
            newMarks.insert(port, now);
        }
    }
    if (differs) {
        for (auto it = newMarks.begin(); it != newMarks.end();) {
            if (!ports.contains(it.key()))
                it = newMarks.erase(it);
            else
                ++it;
        }
        lastEnumerated = ports;
        try {
            shown = freePorts(ports);
        } catch (const StoreError &) {
            shown.clear();
        }
        Q_EMIT changed();
    } else if (dropped) {
        Q_EMIT changed();
    }
}
