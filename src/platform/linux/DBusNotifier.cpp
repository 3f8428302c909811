#include "platform/linux/DBusNotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

DBusNotifier::DBusNotifier(QObject *parent) : QObject(parent) {}

namespace {
QString unreachableBus(const QDBusConnection &bus)
{
    return bus.lastError().isValid() ? bus.lastError().message() : QStringLiteral("no D-Bus session bus");
}
} // namespace

std::optional<QString> DBusNotifier::setUp(QSystemTrayIcon *)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return unreachableBus(bus);
    return std::nullopt;
}

void DBusNotifier::notify(const QString &title, const QString &body, ErrorHandler onError)
{
    queue.push_back({title, body, std::move(onError)});
    if (!inFlight)
        _sendNext();
}

void DBusNotifier::_sendNext()
{
    while (!queue.empty()) {
        Pending next = std::move(queue.front());
        queue.pop_front();

        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            if (next.onError)
                next.onError(unreachableBus(bus));
            continue;
        }

        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                           QString::fromLatin1(interface), QStringLiteral("Notify"));
        // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
        call << QCoreApplication::applicationName() << shownId << QString() << next.title << next.body
             << QStringList() << QVariantMap() << qint32(-1);

        inFlight = true;
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, onError = std::move(next.onError)](QDBusPendingCallWatcher *finished) {
                    QDBusPendingReply<quint32> reply = *finished;
                    finished->deleteLater();
                    inFlight = false;
                    if (reply.isError()) {
                        if (onError)
                            onError(reply.error().message());
                    } else {
                        shownId = reply.value();
                    }
                    _sendNext();
                });
        return;
    }
}
