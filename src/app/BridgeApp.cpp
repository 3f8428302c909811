#include "app/BridgeApp.h"

#include "app/InstanceLock.h"
#include "app/MobileBackgroundService.h"
#include "app/SecondStart.h"
#include "ui/MyApp.h"
#include "ui/ThemeWidgets.h"
#include "app/TrayHandler.h"
#include "app/TrayMenu.h"
#include "cli/BridgeControl.h"
#include "executor/FiscalSimulator.h"
#include "logging/DebugPrint.h"
#include "logging/LogSink.h"
#include "platform/ForegroundService.h"
#include "platform/GlobalHotkeys.h"
#include "platform/Launcher.h"
#include "platform/Notifier.h"
#include "platform/Seam.h"
#include "platform/StopRequests.h"
#include "platform/WarningBox.h"
#include "screens/AddDevicePage.h"
#include "screens/HomePage.h"
#include "screens/ScreenNavigation.h"
#include "screens/StartupPage.h"
#include "account/HomeController.h"
#include "app/QuitSettling.h"
#include "update/UpdateNotices.h"
#include "update/UpdateService.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QProcessEnvironment>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {
BridgeApp *running = nullptr;
}

BridgeApp::BridgeApp(QObject *parent) : QObject(parent) {}

BridgeApp::~BridgeApp()
{
    control.reset();
    // The key callbacks point at this object.
    if (hotkeys)
        hotkeys->unregisterAll();
    delete menu;
    if (running == this)
        running = nullptr;
}

BridgeApp *BridgeApp::instance()
{
    return running;
}

bool BridgeApp::start(const QStringList &arguments)
{
    // 1. The QApplication exists (made by main).
    // 2. Test mode, before the log file exists: its line reaches the console only.
    FiscalSimulator::configure(arguments, QProcessEnvironment::systemEnvironment());
    // 3. From here every debug print is also written to the log file.
    LogSink::instance().install();
    // 4. One bridge per user (and one test bridge beside it).
    if (!InstanceLock::_acquireLock(FiscalSimulator::enabled())) {
        const SecondStart::Outcome outcome = SecondStart::reachRunningBridge(
            arguments.contains(QStringLiteral("--autostart")), FiscalSimulator::enabled());
        if (outcome == SecondStart::Outcome::EndQuietly) {
            debugPrint(SecondStart::logLine(outcome));
            LogSink::instance().close();
            return false;
        }
        debugPrint(QStringLiteral("[App] Another instance of Brivotab is already running. This start ends."));
        if (const QString line = SecondStart::logLine(outcome); !line.isEmpty())
            debugPrint(line);
        // Written before the warning waits for the user, and whatever the warning does.
        LogSink::instance().close();
        _showAlreadyRunningMessage(outcome == SecondStart::Outcome::Windowless);
        return false;
    }
    running = this;
    // kill, systemd's stop, Ctrl+C: the same orderly end as the tray's Quit.
    StopRequests::install(this, [this](const QString &request) { _stop(request); });
    _listenForCommands();
    // 5. The main window, prepared and hidden.
    mainWindow = std::make_unique<MainWindow>();
    mainWindow->prepare();
    // 6. Its close button hides it.
    closeHandler = std::make_unique<WindowCloseHandler>([this] { _toggleWindow(); });
    mainWindow->onCloseRequested = [this] { closeHandler->onWindowClose(); };
    // 7. Tray icon and menu.
    _initTray();
    // 8. Global hot keys.
    _initHotkey();
    // 9. Notifications and the update service.
    _initUpdates();
    // Where the system has a background service (mobile builds), it runs this entry point; the
    // home screen starts it.
    Seam<ForegroundService>::get().configure(&MobileBackgroundService::_onServiceStart);
    // 10. The user interface, starting with the start-up screen. It opens the home screen
    // installed with setHomeScreenFactory (screens/ScreenNavigation.h), or the login screen.
    // The EDI progress popup opens beside the tray icon when the desktop tells where it is.
    HomePage::TrayRectSource trayRect = [app = QPointer<BridgeApp>(this)]() -> std::optional<QRectF> {
        const QRect where = app && app->tray ? app->tray->geometry() : QRect();
        return where.isEmpty() ? std::nullopt : std::optional<QRectF>(QRectF(where));
    };
    setHomeScreenFactory([this, commands = QPointer<BridgeControl>(control.get()), trayRect](
                             MyApp *, std::shared_ptr<CredentialService> credentials, const Login &login) {
        auto *page = new HomePage(std::move(credentials), login, HomeTimings{}, &AddDevicePage::openFromHome, trayRect);
        if (commands)
            commands->setHome(page->controller());
        home = page->controller();
        // An update waits while the account's services are at work; a disposed or deleted
        // controller counts as idle.
        UpdateService::instance().busy = [controller = QPointer<HomeController>(page->controller())] {
            return controller && controller->busy();
        };
        return page;
    });
    root = new MyApp([](MyApp *) { return new StartupPage(); });
    // Ctrl+Q quits as the tray's Quit does; without a tray the title bar's menu is the only
    // other way out (the close button hides the window).
    root->setQuit([this] { _quitFromWindow(); }, !QSystemTrayIcon::isSystemTrayAvailable());
    mainWindow->setCentralWidget(root);
    return true;
}

void BridgeApp::_listenForCommands()
{
    control = std::make_unique<BridgeControl>();
    control->onShowWindow = [this] {
        debugPrint(QStringLiteral("[App] Another start asked for the window; showing it"));
        showWindow();
    };
    QString error;
    if (!control->listen(FiscalSimulator::enabled(), &error))
        debugPrint(QStringLiteral("[App] The command socket cannot listen: %1").arg(error));
}

void BridgeApp::_initTray()
{
    const QIcon icon(TrayIconFile::locate());
    if (mainWindow)
        mainWindow->setWindowIcon(icon);

    trayHandler = std::make_unique<TrayHandler>(this);
    tray = std::make_unique<QSystemTrayIcon>(icon);
    tray->setToolTip(QString::fromUtf8(MyApp::title));
    _setTrayMenu();
    connect(tray.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { trayHandler->onActivated(reason); });

    if (!QSystemTrayIcon::isSystemTrayAvailable())
        debugPrint(QStringLiteral("[Tray] This desktop has no system tray; Ctrl+Shift+F10 shows the window"));
    // Shown even without a tray on a real display, where a panel that starts later picks the icon
    // up; the display-less platforms have nowhere to put it.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        tray->show();
}

void BridgeApp::_setTrayMenu()
{
    if (!tray)
        return;
    try {
        auto *next = new QMenu();
        next->setObjectName(QStringLiteral("trayMenu"));
        const UpdateService &updates = UpdateService::instance();
        const std::optional<UpdateInfo> available = updates.available.value();
        const TrayUpdateState state{available ? std::optional<int>(available->build) : std::nullopt,
                                    updates.phase.value()};
        for (const TrayMenuItem &item : trayMenuItems(state)) {
            if (item.isSeparator()) {
                next->addSeparator();
                continue;
            }
            QAction *action = next->addAction(item.label);
            action->setObjectName(item.key);
            action->setData(item.key);
            action->setEnabled(item.enabled);
            const QString key = item.key;
            connect(action, &QAction::triggered, this, [this, key] { trayHandler->onMenuItemClick(key); });
        }
        tray->setContextMenu(next);
        // The tray does not own its menu. A menu that is open right now goes when it closes.
        if (menu)
            menu->deleteLater();
        menu = next;
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("[Tray] Could not set the menu: %1").arg(QString::fromUtf8(error.what())));
    }
}

namespace {
// One line for keys refused together for one reason, else one line per combination.
void reportHotkeyRefusals(const QList<HotkeyRefusal> &refusals, qsizetype requested)
{
    if (refusals.isEmpty())
        return;
    const bool oneReason = std::all_of(refusals.begin(), refusals.end(),
                                       [&](const HotkeyRefusal &r) { return r.reason == refusals.first().reason; });
    if (refusals.size() == requested && requested > 1 && oneReason) {
        debugPrint(QStringLiteral("[Hotkey] Global hot keys are unavailable: %1").arg(refusals.first().reason));
        return;
    }
    for (const HotkeyRefusal &refusal : refusals)
        debugPrint(QStringLiteral("[Hotkey] Could not register %1: %2")
                       .arg(QKeySequence(refusal.keys).toString(QKeySequence::PortableText), refusal.reason));
}
} // namespace

void BridgeApp::_initHotkey()
{
    hotkeys = &Seam<GlobalHotkeys>::get();
    hotkeys->unregisterAll();
    const auto toggleKeys = QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_F10);
    const auto logKeys = QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_F9);
    // Where the system answers later (a desktop portal), its refusals arrive here.
    hotkeys->onRefused = [](const QList<HotkeyRefusal> &refusals) { reportHotkeyRefusals(refusals, 2); };
    QList<HotkeyRefusal> refused;
    if (auto error = hotkeys->registerHotkey(toggleKeys, QStringLiteral("Show or hide the window"), [this] {
            debugPrint(QStringLiteral("[Hotkey] Ctrl+Shift+F10 triggered"));
            _toggleWindow();
        }))
        refused.append({toggleKeys, *error});
    if (auto error = hotkeys->registerHotkey(logKeys, QStringLiteral("Open the live log"), [this] {
            debugPrint(QStringLiteral("[Hotkey] Ctrl+Shift+F9 triggered"));
            _openLogViewer();
        }))
        refused.append({logKeys, *error});
    reportHotkeyRefusals(refused, 2);
    debugPrint(QStringLiteral("[Hotkey] Requested Ctrl+Shift+F10 and Ctrl+Shift+F9"));
}

void BridgeApp::_initUpdates()
{
    // Notifications first: the bridge runs on without them.
    if (const auto error = Seam<Notifier>::get().setUp(tray.get()))
        debugPrint(QStringLiteral("[Update] Notifications unavailable: %1").arg(*error));
    UpdateNotices::Shell shell;
    shell.setTrayMenu = [this] { _setTrayMenu(); };
    shell.notify = [this](const QString &title, const QString &body) { _notify(title, body); };
    shell.tray = [this] { return tray.get(); };
    shell.normalIcon = [] { return TrayIconFile::normal(); };
    shell.quit = [this] { _quit(); };
    updateNotices = std::make_unique<UpdateNotices>(UpdateService::instance(), std::move(shell));
    UpdateService::instance().start();
}

void BridgeApp::_openLogViewer()
{
    Launcher &launcher = Seam<Launcher>::get();
    if (launcher.startSelf(QStringLiteral("--logs")))
        debugPrint(QStringLiteral("[Logs] Viewer launched"));
    else
        debugPrint(QStringLiteral("[Logs] Could not launch the viewer: %1").arg(launcher.lastError()));
}

void BridgeApp::_notify(const QString &title, const QString &body)
{
    Seam<Notifier>::get().notify(title, body, [title](const QString &error) {
        debugPrint(QStringLiteral("[Update] Notification \"%1\" failed: %2").arg(title, error));
    });
}

void BridgeApp::showWindow()
{
    if (!mainWindow)
        return;
    mainWindow->show();
    mainWindow->raise();
    mainWindow->activateWindow();
}

void BridgeApp::_toggleWindow()
{
    if (!mainWindow)
        return;
    if (mainWindow->isVisible())
        mainWindow->hide();
    else
        showWindow();
}

void BridgeApp::_showAlreadyRunningMessage(bool windowless)
{
    // The box is the first window of this start: it gets the bridge's look like the others.
    applyTheme(themeModeNotifier().value());
    QString text = QStringLiteral("Another instance of Brivotab is already running.");
    // Without this the user would wait for a window that never comes.
    if (windowless)
        text += QStringLiteral("\n\nIt runs without a window (as a service, with no display); "
                               "\"quillmarsh status\" shows what it is doing.");
    Seam<WarningBox>::get().show(QStringLiteral("Brivotab"), text);
}

void BridgeApp::_releaseUi()
{
    try {
        if (hotkeys)
            hotkeys->unregisterAll();
        hotkeys = nullptr;
    } catch (...) {
    }
    try {
        tray.reset();
        delete menu;
    } catch (...) {
    }
    for (auto &step : releaseSteps) {
        try {
            step();
        } catch (...) {
            // Tear-down goes on whatever one step does.
        }
    }
    releaseSteps.clear();
    if (mainWindow)
        mainWindow->hide();
}

void BridgeApp::_quit()
{
    debugPrint(QStringLiteral("[App] Quit requested from the tray"));
    _end();
}

void BridgeApp::_quitFromWindow()
{
    debugPrint(QStringLiteral("[App] Quit requested from the window"));
    _end();
}

void BridgeApp::_stop(const QString &request)
{
    if (stopRequested) {
        // Asked again while the answers on their way are awaited: it ends now.
        debugPrint(QStringLiteral("[App] %1 received; the bridge ends").arg(request));
        _end();
    }
    stopRequested = true;
    QCoro::Task<> settling = _settleThenEnd(request);
    Q_UNUSED(settling);
}

QCoro::Task<> BridgeApp::_settleThenEnd(QString request)
{
    const QPointer<BridgeApp> self(this);
    co_await QuitSettling::settleBeforeQuit(home, request);
    if (!self)
        co_return;
    debugPrint(QStringLiteral("[App] %1 received; the bridge ends").arg(request));
    _end();
}

void BridgeApp::_end()
{
    LogSink::instance().close();
    // A tray or window call that hangs must not keep the process alive: after the bound the
    // process ends regardless of where the release got to.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(releaseBoundMs));
        std::_Exit(0);
    }).detach();
    _releaseUi();
    std::fflush(nullptr);
    std::_Exit(0);
}
