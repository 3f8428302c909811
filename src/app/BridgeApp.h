#pragma once

#include "app/MainWindow.h"
#include "ui/MyApp.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QSystemTrayIcon>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <vector>

class HomeController;

class BridgeControl;
class GlobalHotkeys;
class UpdateNotices;
class TrayHandler;

// Bridge mode: the start-up steps in their order, the window toggle and the orderly quit.
class BridgeApp : public QObject
{
    Q_OBJECT
public:
    explicit BridgeApp(QObject *parent = nullptr);
    ~BridgeApp() override;

    // The running bridge (set by start()), for the tray and the screens.
    static BridgeApp *instance();

    // Runs the start-up steps. False when another bridge owns the lock: the warning has been
    // shown and the caller ends the process with exit code 0.
    bool start(const QStringList &arguments);

    MainWindow *window() const { return mainWindow.get(); }
    MyApp *ui() const { return root; }
    // The tray icon and its current context menu; null before _initTray and after _releaseUi.
    QSystemTrayIcon *trayIcon() const { return tray.get(); }
    QMenu *trayMenu() const { return menu; }
    // The update notices and the tray's update actions; null before _initUpdates.
    UpdateNotices *updates() const { return updateNotices.get(); }

    // Shows and raises the window (a second start asks for it over the command socket).
    void showWindow();

    // Further tear-down steps; they run after the hot keys and the tray are released and before
    // the window hides.
    void addReleaseStep(std::function<void()> step) { releaseSteps.push_back(std::move(step)); }

    // Bound on _releaseUi during quit.
    static constexpr int releaseBoundMs = 500;

private:
    // The tray's handler and the tests drive the steps below directly.
    friend class TrayHandler;
    friend class TestBridgeWindow;
    friend class TestBridgePlatform;
    friend class TestHotkeysX11;
    friend class TestTray;

    // The command socket, answered with the signed-in account's services.
    void _listenForCommands();
    // Tray icon (the window's icon too), its menu and its click handler. Where the desktop has
    // no tray, one line is logged and the bridge runs on: the hot key still shows the window.
    void _initTray();
    // Rebuilds the tray menu from the current update state and installs it as a whole.
    void _setTrayMenu();
    // Ctrl+Shift+F10 toggles the window, Ctrl+Shift+F9 opens the log viewer.
    void _initHotkey();
    // Notifications, the update notices and the update service's schedule.
    void _initUpdates();

    // Shows the window when hidden, hides it when shown.
    void _toggleWindow();
    // Starts the log viewer as a detached process of this executable.
    void _openLogViewer();
    // A desktop notification in place of the previous one; a failure is logged.
    void _notify(const QString &title, const QString &body);

    // Ends the bridge: closes the log, releases the UI within 500 ms, exit code 0.
    [[noreturn]] void _quit();
    // Ctrl+Q or the title bar's "Quit": logged, then the same end as _quit.
    [[noreturn]] void _quitFromWindow();
    // The system asks the bridge to end (SIGTERM, SIGINT; `request` names it): logged, then
    // the same end as _quit.
    void _stop(const QString &request);
    // The EDI answers already on their way are applied first (bounded), then the end of _quit.
    QCoro::Task<> _settleThenEnd(QString request);
    // Hot keys, tray icon, window, in this order; each step's failure is swallowed.
    void _releaseUi();

    static void _showAlreadyRunningMessage(bool windowless = false);

    // The end shared by _quit and _stop: the log closed, the UI released within the bound,
    // exit code 0.
    [[noreturn]] void _end();

    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<WindowCloseHandler> closeHandler;
    std::unique_ptr<QSystemTrayIcon> tray;
    QPointer<QMenu> menu;
    std::unique_ptr<TrayHandler> trayHandler;
    std::unique_ptr<UpdateNotices> updateNotices;
    GlobalHotkeys *hotkeys = nullptr; // the implementation the keys were registered with
    QPointer<MyApp> root;
    // The account shown now, if any: a stop request lets its EDI answers arrive first.
    QPointer<HomeController> home;
    bool stopRequested = false;
    std::vector<std::function<void()>> releaseSteps;
    // The command socket `quillmarsh status` and `quillmarsh devices` talk to.
    std::unique_ptr<BridgeControl> control;
};
