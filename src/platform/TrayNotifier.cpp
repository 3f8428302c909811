#include "platform/TrayNotifier.h"

TrayNotifier::TrayNotifier(Registration registerApplication) : registerApplication(std::move(registerApplication)) {}

std::optional<QString> TrayNotifier::setUp(QSystemTrayIcon *icon)
{
    ready = false;
    tray = icon;
    std::optional<QString> error;
    if (registerApplication)
        error = registerApplication();
    if (!error && !icon)
        error = QStringLiteral("the bridge has no tray icon");
    if (!error && !QSystemTrayIcon::supportsMessages())
        error = QStringLiteral("the system tray cannot show messages");
    if (error)
        setUpError = *error;
    else
        ready = true;
    return error;
}

std::pair<QString, QString> TrayNotifier::message(const QString &title, const QString &body)
{
    if (body.isEmpty())
        return {QString(), title};
    return {title, body};
}

void TrayNotifier::notify(const QString &title, const QString &body, ErrorHandler onError)
{
    std::optional<QString> error;
    if (!ready)
        error = setUpError;
    else if (!tray)
        error = QStringLiteral("the tray icon is gone");
    else if (!tray->isVisible())
        error = QStringLiteral("the tray icon is not shown");
    else if (!QSystemTrayIcon::isSystemTrayAvailable())
        error = QStringLiteral("this desktop has no system tray");
    if (error) {
        if (onError)
            onError(*error);
        return;
    }
    const auto [shownTitle, text] = message(title, body);
    tray->showMessage(shownTitle, text, tray->icon());
}
