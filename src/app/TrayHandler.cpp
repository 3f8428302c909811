#include "app/TrayHandler.h"

#include "app/BridgeApp.h"
#include "app/UpdateHooks.h"
#include "logging/DebugPrint.h"

void _TrayHandler::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger)
        bridge->_toggleWindow();
}

void _TrayHandler::onMenuItemClick(const QString &key)
{
    debugPrint(QStringLiteral("[Tray] Menu item \"%1\" clicked").arg(key));
    if (key == QLatin1String("toggle")) {
        bridge->_toggleWindow();
    } else if (key == QLatin1String("logs")) {
        bridge->_openLogViewer();
    } else if (key == QLatin1String("update")) {
        if (auto install = updateHooks().installUpdate)
            install();
        else
            debugPrint(QStringLiteral("[Update] No update service runs — nothing to install"));
    } else if (key == QLatin1String("check_update")) {
        if (auto check = updateHooks().checkForUpdate)
            check();
        else
            debugPrint(QStringLiteral("[Update] No update service runs — nothing to check"));
    } else if (key == QLatin1String("quit")) {
        bridge->_quit();
    }
}
