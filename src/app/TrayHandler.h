#pragma once

#include <QSystemTrayIcon>

class BridgeApp;

// Acts on the tray icon's clicks and its menu's items.
class TrayHandler
{
public:
    explicit TrayHandler(BridgeApp *bridge) : bridge(bridge) {}

    // A left click shows or hides the window. The context menu opens by itself on a right
    // click; other clicks do nothing.
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    // A menu item was chosen: logs its key, then toggle, logs, update, check_update or quit.
    void onMenuItemClick(const QString &key);

private:
    BridgeApp *bridge;
};
