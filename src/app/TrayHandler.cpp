#include "app/TrayHandler.h"

#include "app/BridgeApp.h"
#include "logging/DebugPrint.h"
#include "update/UpdateNotices.h"

void TrayHandler::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger)
        bridge->_toggleWindow();
}

void TrayHandler::onMenuItemClick(const QString &key)
{
    debugPrint(QStringLiteral("[Tray] Menu item \"%1\" clicked").arg(key));
    if (key == QLatin1String("toggle")) {
        bridge->_toggleWindow();
    } else if (key == QLatin1String("logs")) {
        bridge->_openLogViewer();
    } else if (key == QLatin1String("update")) {
        if (UpdateNotices *updates = bridge->updates())
            updates->_installUpdate();
    } else if (key == QLatin1String("check_update")) {
        if (UpdateNotices *updates = bridge->updates()) {
            QCoro::Task<> check = updates->_checkForUpdateFromTray();
            Q_UNUSED(check);
        }
    } else if (key == QLatin1String("quit")) {
        bridge->_quit();
    }
}
