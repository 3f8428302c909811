#include "screens/PortWatch.h"

#include "links/SerialPortScanner.h"
#include "store/StoreError.h"

#include <QTimer>

#include <exception>

PortWatch::PortWatch(DeviceEditing editing, QString ownSerialId, std::chrono::milliseconds interval,
                     std::chrono::milliseconds newBadge, QObject *parent)
    : QObject(parent), editing(std::move(editing)), ownSerialId(std::move(ownSerialId)), newBadge(newBadge),
      timer(new QTimer(this))
{
    clock.start();
    timer->setInterval(interval);
    connect(timer, &QTimer::timeout, this, &PortWatch::_watch);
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

QStringList PortWatch::_enumerate(bool *ok) const
{
    try {
        *ok = true;
        return scanSerialPorts();
    } catch (const std::exception &) {
        *ok = false;
        return {};
    }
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
    scanning = true;
    Q_EMIT changed();
    bool ok = false;
    const QStringList ports = _enumerate(&ok);
    lastEnumerated = ports;
    try {
        shown = ok ? freePorts(ports) : QStringList();
    } catch (const StoreError &) {
        shown.clear();
    }
    scanning = false;
    Q_EMIT changed();
}

void PortWatch::_watch()
{
    if (scanning || paused)
        return;
    bool ok = false;
    const QStringList ports = _enumerate(&ok);
    if (!ok)
        return;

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
