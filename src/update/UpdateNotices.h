#pragma once

#include "update/UpdateService.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QSystemTrayIcon;

// Tells the user about updates and acts on the tray's update items: a notification and a red
// dot on the tray icon when a newer build is found, "Update failed" when an install fails, the
// manual check, and the install (silent setup where the setup program installed the bridge,
// the download link in the browser elsewhere).
class UpdateNotices : public QObject
{
    Q_OBJECT
public:
    // What the notices need from the shell that owns the tray.
    struct Shell
    {
        std::function<void()> setTrayMenu;                                // rebuild the tray menu
        std::function<void(const QString &, const QString &)> notify;     // title, body
        std::function<QSystemTrayIcon *()> tray;                          // null without a tray
        std::function<QString()> normalIcon;                              // empty when unknown
        std::function<void()> quit;                                       // the bridge's orderly quit
    };

    static constexpr const char *badgeFileName = "corvane_logo_update.ico";
    static constexpr const char *packagedLogo = ":/assets/images/corvane_logo.png";

    // Follows the service's `available` and `phase` from now on.
    UpdateNotices(UpdateService &service, Shell shell, QObject *parent = nullptr);

    // The folder that the setup program's marker is looked for in (the executable's).
    QString executableDir;

    void _onUpdateAvailable();
    void _onUpdatePhase();
    // The badged icon and "New version v{build}" with an info, the plain icon without.
    void _setTrayBadge(const std::optional<UpdateInfo> &info);
    // Draws the badge and writes it as an icon file into the application support directory,
    // once per process. Gives its path; throws UpdateError when it cannot.
    static QString _writeBadgeIcon();
    void _notifyUpdate(const UpdateInfo &info);
    // Tray key "update".
    void _installUpdate();
    // Tray key "check_update": checks and, when nothing is available, tells the outcome.
    QCoro::Task<> _checkForUpdateFromTray();
    // Checks now; gives the line that tells the outcome.
    QCoro::Task<QString> _checkForUpdateManually();

    std::optional<int> lastNotifiedBuild() const { return lastNotified; }

private:
    UpdateService &service;
    Shell shell;
    std::optional<int> lastNotified;
};
