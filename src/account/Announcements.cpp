#include "account/Announcements.h"

#include "executor/SerialExecutor.h"
#include "logging/DebugPrint.h"
#include "server/SocketService.h"
#include "store/DeviceFields.h"

using namespace Qt::StringLiterals;

namespace {

// The id a link event or the keep-alive hands over. Only a text counts: the store always writes
// one, and a record without it is not announced.
QString serialOf(const DeviceRecord &record)
{
    return DeviceFields::textOnly(record, u"serial_id"_s).value_or(QString());
}

} // namespace

Announcements::Announcements(QObject *parent) : QObject(parent) {}

void Announcements::setLink(SocketService *link)
{
    this->link = link;
}

void Announcements::setExecutor(SerialExecutor *executor)
{
    this->executor = executor;
}

bool Announcements::_linkUp() const
{
    return link && link->isConnected();
}

QCoro::Task<> Announcements::announce(DeviceRecord record, QString reason)
{
    const QString serialId = serialOf(record);
    if (serialId.isEmpty())
        co_return;
    if (!_linkUp())
        co_return;
    if (registeredIds.contains(serialId)) {
        debugPrint(u"[App] %1 %2 — already registered, skipped"_s.arg(reason, serialId));
        co_return;
    }
    registeredIds.insert(serialId);
    const QPointer<Announcements> self(this);
    const QPointer<SocketService> requestLink = link;
    const int connection = requestLink->connectionNumber();
    QCoro::Task<bool> request = requestLink->registerDeviceAsync(record);
    const bool ok = co_await request;
    debugPrint(u"[App] %1 %2 → %3"_s.arg(reason, serialId, ok ? u"OK"_s : u"FAIL"_s));
    if (!self)
        co_return;
    // A failed register may be retried by a later event; an id of an earlier connection was
    // cleared by the login in between and must stay cleared.
    if (!ok && requestLink && link == requestLink && requestLink->connectionNumber() == connection)
        registeredIds.remove(serialId);
}

QCoro::Task<> Announcements::withdraw(QString serialId, QString reason)
{
    const bool wasThere = registeredIds.remove(serialId);
    if (!_linkUp())
        co_return;
    if (!wasThere) {
        debugPrint(u"[App] %1 %2 — was not registered, skipped"_s.arg(reason, serialId));
        co_return;
    }
    const QPointer<SocketService> requestLink = link;
    QCoro::Task<bool> request = requestLink->unregisterDeviceAsync(serialId);
    const bool ok = co_await request;
    debugPrint(u"[App] %1 %2 → %3"_s.arg(reason, serialId, ok ? u"OK"_s : u"FAIL"_s));
}

void Announcements::announceUnlessProbed(const DeviceRecord &record, const QString &reason)
{
    if (SerialExecutor::isProbed(record)) {
        debugPrint(u"[App] %1 %2 — deferred to keep-alive"_s.arg(reason, serialOf(record)));
        return;
    }
    QCoro::Task<> task = announce(record, reason);
    Q_UNUSED(task);
}

void Announcements::transportLost(const QString &serialId, const QString &reason)
{
    if (executor)
        executor->markLost(serialId);
    if (deleting.contains(serialId))
        return;
    QCoro::Task<> task = withdraw(serialId, reason);
    Q_UNUSED(task);
}

void Announcements::afterDeviceSaved(const DeviceRecord &record)
{
    const QString serialId = DeviceFields::serialId(record);
    if (serialId.isEmpty() || !_linkUp())
        return;
    if (SerialExecutor::isProbed(record)) {
        registeredIds.remove(serialId);
        if (executor)
            executor->markLost(serialId);
    } else {
        registeredIds.insert(serialId);
    }
}
