#pragma once

#include "platform/ForegroundService.h"

#include <QCoro/QCoroTask>
#include <QString>

// The background service of mobile builds, as it runs in its own context: one permanent
// notification whose text the home controller keeps up to date, and the events the application
// sends it ("setAsForeground", "updateStatus", "stop", "killApp"). Desktop builds configure it
// but never start it.
class MobileBackgroundService
{
public:
    static constexpr int notificationId = 1001;

    // The service's notification with `body` as its text.
    static ServiceNotification notification(const QString &body);

    // The entry point: subscribes to "setAsForeground" where the system has foreground services,
    // sets up the notifications and waits for that, shows "Connecting…", then subscribes to
    // "updateStatus" (its `text`, or "Running…" without one), "stop" (the notification goes and
    // the service ends) and "killApp" (the same, and the process ends).
    static QCoro::Task<> _onServiceStart(ServiceInstance &service);
};
