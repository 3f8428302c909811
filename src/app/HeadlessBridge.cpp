#include "app/HeadlessBridge.h"

#include "app/InstanceLock.h"
#include "app/QuitSettling.h"
#include "cli/BridgeControl.h"
#include "executor/FiscalSimulator.h"
#include "logging/DebugPrint.h"
#include "logging/LogSink.h"
#include "platform/StopRequests.h"
#include "store/CredentialService.h"
#include "store/StoreError.h"

#include <QProcessEnvironment>

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

HeadlessBridge::HeadlessBridge(HomeTimings timings, QObject *parent) : QObject(parent), timings(std::move(timings)) {}

HeadlessBridge::~HeadlessBridge() = default;

bool HeadlessBridge::start(const QStringList &arguments)
{
    FiscalSimulator::configure(arguments, QProcessEnvironment::systemEnvironment());
    LogSink::instance().install();
    const bool testMode = FiscalSimulator::enabled();
    if (!InstanceLock::_acquireLock(testMode)) {
        const QString text = u"Another instance of Brivotab is already running."_s;
        debugPrint(u"[App] %1 This start ends."_s.arg(text));
        LogSink::instance().close();
        std::fprintf(stderr, "%s\n", qPrintable(text));
        return false;
    }
    debugPrint(u"[App] Running without window, tray or hot keys"_s);

    StopRequests::install(this, [this](const QString &request) { _onStopRequest(request); });

    control = std::make_unique<BridgeControl>();
    control->onLoginChanged = [this] {
        debugPrint(u"[App] A new login was stored; signing in with it"_s);
        _startAccount();
    };
    QString error;
    if (!control->listen(testMode, &error))
        debugPrint(u"[App] The command socket cannot listen: %1; status and devices commands cannot reach this bridge"_s
                       .arg(error));

    credentials = std::make_shared<CredentialService>(DatabaseService(QString(), FiscalSimulator::testMode()),
                                                      EncryptionService());
    _startAccount();
    return true;
}

void HeadlessBridge::_startAccount()
{
    if (controller) {
        controller->dispose();
        controller->deleteLater();
        controller.clear();
        control->setHome(nullptr);
    }
    std::optional<Login> login;
    try {
        credentials->init();
        login = credentials->load();
    } catch (const StoreError &failure) {
        debugPrint(u"[App] The stored login cannot be used: %1; run \"quillmarsh login\" to sign in again"_s.arg(
            failure.message()));
        return;
    }
    if (!login) {
        debugPrint(u"[App] No stored login; run \"quillmarsh login --domain DOMAIN --user USER\" to sign in"_s);
        return;
    }
    controller = new HomeController(credentials, *login, timings, FiscalSimulator::testMode(), this);
    control->setHome(controller);
    controller->initState();
}

void HeadlessBridge::_onStopRequest(const QString &request)
{
    if (stopRequested)
        _stop(request); // asked again while it waits: it ends now
    stopRequested = true;
    QCoro::Task<> settling = _settleThenStop(request);
    Q_UNUSED(settling);
}

QCoro::Task<> HeadlessBridge::_settleThenStop(QString request)
{
    const QPointer<HeadlessBridge> self(this);
    co_await QuitSettling::settleBeforeQuit(controller, request);
    if (self)
        _stop(request);
}

void HeadlessBridge::_stop(const QString &request)
{
    debugPrint(u"[App] %1 received; the bridge ends"_s.arg(request));
    if (control)
        control->close();
    LogSink::instance().close();
    // As the tray's Quit: the services are not disposed one by one, so nothing is withdrawn.
    std::fflush(nullptr);
    std::_Exit(0);
}
