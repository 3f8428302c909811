#include "platform/Console.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <X11/Xlib.h>

std::optional<QString> Console::missingTray()
{
    if (std::optional<QString> missing = missingDisplay())
        return missing;
    // Qt puts the tray icon on a StatusNotifier host when the session bus has one, else into
    // the X11 tray (the XEmbed selection of the screen).
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        ask << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("IsStatusNotifierHostRegistered");
        const QDBusMessage answer = bus.call(ask, QDBus::Block, 2000);
        if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()
            && answer.arguments().first().value<QDBusVariant>().variant().toBool())
            return std::nullopt;
    }
    const QByteArray name = qgetenv("DISPLAY");
    if (!name.isEmpty()) {
        if (Display *display = XOpenDisplay(name.constData())) {
            const QByteArray selection = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(display));
            const Atom atom = XInternAtom(display, selection.constData(), False);
            const bool owned = XGetSelectionOwner(display, atom) != 0;
            XCloseDisplay(display);
            if (owned)
                return std::nullopt;
        }
    }
    return QStringLiteral("no system tray: no StatusNotifier host on the session bus%1")
        .arg(name.isEmpty() ? QString() : QStringLiteral(" and no X11 tray on display %1").arg(QString::fromLocal8Bit(name)));
}
