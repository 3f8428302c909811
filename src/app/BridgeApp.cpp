#include "app/BridgeApp.h"

#include "app/InstanceLock.h"
#include "app/MyApp.h"
#include "executor/FiscalSimulator.h"
#include "logging/DebugPrint.h"
#include "logging/LogSink.h"
#include "platform/Seam.h"
#include "platform/WarningBox.h"

#include <QApplication>
#include <QProcessEnvironment>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {
BridgeApp *running = nullptr;
}

BridgeApp::BridgeApp(QObject *parent) : QObject(parent) {}

BridgeApp::~BridgeApp()
{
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
        _showAlreadyRunningMessage();
        return false;
    }
    running = this;
    // 5. The main window, prepared and hidden.
    mainWindow = std::make_unique<MainWindow>();
    mainWindow->prepare();
    // 6. Its close button hides it.
    closeHandler = std::make_unique<_WindowCloseHandler>([this] { _toggleWindow(); });
    mainWindow->onCloseRequested = [this] { closeHandler->onWindowClose(); };
    // 7. Tray icon and menu.
    // 8. Global hot keys.
    // 9. Notifications and the update service.
    // 10. The user interface, starting with the start-up screen.
    root = new MyApp(nullptr);
    mainWindow->setCentralWidget(root);
    return true;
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

void BridgeApp::_showAlreadyRunningMessage()
{
    Seam<WarningBox>::get().show(QStringLiteral("Brivotab"),
                                 QStringLiteral("Another instance of Brivotab is already running."));
}

void BridgeApp::_releaseUi()
{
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
    LogSink::instance().close();
    // A tray or window call that hangs must not keep the process alive: after the bound the
    // process ends regardless of where the release got to.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(releaseBoundMs));
        std::_Exit(0);
    }).detach();
    _releaseUi();
    std::_Exit(0);
}
