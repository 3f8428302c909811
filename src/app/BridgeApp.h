#pragma once

#include "app/MainWindow.h"
#include "app/MyApp.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>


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

    // Shows the window when hidden, hides it when shown.
    void _toggleWindow();
    void showWindow();

    // Ends the bridge: closes the log, releases the UI within 500 ms, exit code 0.
    void _quit();
    // Hot keys, tray icon, window, in this order; each step's failure is swallowed.
    void _releaseUi();

    // Tear-down steps the tray and hot keys add when they are set up; run before the window hides.
    void addReleaseStep(std::function<void()> step) { releaseSteps.push_back(std::move(step)); }

    static void _showAlreadyRunningMessage();

    // Bound on _releaseUi during quit.
    static constexpr int releaseBoundMs = 500;

private:
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<_WindowCloseHandler> closeHandler;
    QPointer<MyApp> root;
    std::vector<std::function<void()>> releaseSteps;
};
