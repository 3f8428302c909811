#pragma once

#include "platform/Notifier.h"

#include <QObject>

#include <deque>

// Notifications through the freedesktop notification service (org.freedesktop.Notifications)
// on the session bus. The service hands out the id of each notification; the next one names
// that id as the one it replaces. Calls are sent one at a time so that a second notification
// never goes out before the first one's id is known.
class DBusNotifier : public QObject, public Notifier
{
    Q_OBJECT
public:
    explicit DBusNotifier(QObject *parent = nullptr);

    // Ready when the session bus can be reached; the service itself is often started on demand
    // by the bus, so its absence shows only at the first notification.
    std::optional<QString> setUp(QSystemTrayIcon *tray) override;
    void notify(const QString &title, const QString &body, ErrorHandler onError) override;

    static constexpr const char *service = "org.freedesktop.Notifications";
    static constexpr const char *path = "/org/freedesktop/Notifications";
    static constexpr const char *interface = "org.freedesktop.Notifications";

private:
    struct Pending
    {
        QString title;
        QString body;
        ErrorHandler onError;
    };

    void _sendNext();

    std::deque<Pending> queue;
    bool inFlight = false;
    quint32 shownId = 0; // the service's id of the notification on screen; 0 before the first
};
