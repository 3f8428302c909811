#pragma once

#include "platform/Notifier.h"

#include <QPointer>
#include <QSystemTrayIcon>

// Notices as messages of the bridge's tray icon; Windows shows them as its notifications. The
// icon shows one message at a time, so a new notice takes the place of the one on screen.
class TrayNotifier : public Notifier
{
public:
    using Registration = std::function<std::optional<QString>()>;

    // `registerApplication` runs first in setUp, for a system that wants the application known
    // before its notices are shown; its failure is the set-up's.
    explicit TrayNotifier(Registration registerApplication = {});

    std::optional<QString> setUp(QSystemTrayIcon *tray) override;
    // Fails while the icon is gone or hidden or the desktop has no tray (one that appears later
    // serves the next notice).
    void notify(const QString &title, const QString &body, ErrorHandler onError) override;

    // The title and text a tray message gets: a notice with a title only shows it as the text,
    // because a tray message without text is no message at all on Windows (it clears the one on
    // screen).
    static std::pair<QString, QString> message(const QString &title, const QString &body);

private:
    Registration registerApplication;
    QPointer<QSystemTrayIcon> tray;
    bool ready = false;
    QString setUpError = QStringLiteral("notifications were not set up");
};
