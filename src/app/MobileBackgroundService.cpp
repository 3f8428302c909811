#include "app/MobileBackgroundService.h"

using namespace Qt::StringLiterals;

ServiceNotification MobileBackgroundService::notification(const QString &body)
{
    ServiceNotification n;
    n.id = notificationId;
    n.channelId = u"brivotab_channel"_s;
    n.channelName = u"Brivotab Service"_s;
    n.channelDescription = u"Keeps the socket connection alive"_s;
    n.importance = ServiceNotification::Level::low;
    n.priority = ServiceNotification::Level::low;
    n.longText = true;
    n.title = u"Brivotab"_s;
    n.body = body;
    return n;
}

QCoro::Task<> MobileBackgroundService::_onServiceStart(ServiceInstance &service)
{
    if (service.supportsForeground())
        service.on(u"setAsForeground"_s, [&service](const QVariantMap &) { service.setAsForegroundService(); });

    QCoro::Task<> initialising = service.initialiseNotifications();
    co_await initialising;
    service.showNotification(notification(u"Connecting…"_s));

    service.on(u"updateStatus"_s, [&service](const QVariantMap &data) {
        const QVariant text = data.value(u"text"_s);
        const bool hasText = text.typeId() == QMetaType::QString && !text.toString().isEmpty();
        service.showNotification(notification(hasText ? text.toString() : u"Running…"_s));
    });
    service.on(u"stop"_s, [&service](const QVariantMap &) {
        service.cancelNotification(notificationId);
        service.stopSelf();
    });
    service.on(u"killApp"_s, [&service](const QVariantMap &) {
        service.cancelNotification(notificationId);
        service.stopSelf();
        service.exitProcess();
    });
}
