#pragma once

#include "account/HomeController.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>

class BridgeControl;
class CredentialService;

// The bridge without window, tray or hot keys (`quillmarsh --headless`), for a shop server or a
// session without a desktop. It needs no display: it runs on a QCoreApplication and creates no
// widget. Start-up in the windowed bridge's order without its UI steps: test mode, the log
// sink, the instance lock, then the command socket and the stored login's account services.
//
// Without a stored login it waits: `quillmarsh login` stores one and tells it over the command
// socket, and it signs in. SIGTERM and SIGINT end it the way the tray's Quit ends the windowed
// bridge: the log is closed, nothing is withdrawn from the service, the lock file stays. First
// the EDI files the service is answering get a few seconds for their answers
// (QuitSettling::settleBeforeQuit); a second request ends it at once.
class HeadlessBridge : public QObject
{
    Q_OBJECT
public:
    explicit HeadlessBridge(HomeTimings timings = {}, QObject *parent = nullptr);
    ~HeadlessBridge() override;

    // Runs the start-up. False when another bridge holds the lock: the caller ends the process
    // with exit code 0 (the message is on stderr and in the log).
    bool start(const QStringList &arguments);

    HomeController *home() const { return controller.data(); }

    // (Re)reads the stored login and starts its account services in place of any running ones.
    void _startAccount();
    // Closes the command socket and the log and ends the process with exit code 0.
    [[noreturn]] void _stop(const QString &request);

private:
    void _onStopRequest(const QString &request);
    QCoro::Task<> _settleThenStop(QString request);

    bool stopRequested = false;
    HomeTimings timings;
    std::unique_ptr<BridgeControl> control;
    std::shared_ptr<CredentialService> credentials;
    QPointer<HomeController> controller;
};
