#include "account/HomeController.h"

#include "account/EdiPopupDevice.h"

#include "catalogue/ModelDataSync.h"
#include "edi/EdiFolderWatcher.h"
#include "server/EdiServiceLink.h"
#include "executor/SerialExecutor.h"
#include "logging/DebugPrint.h"
#include "store/CredentialService.h"
#include "store/DeviceFields.h"
#include "store/StoreError.h"

using namespace Qt::StringLiterals;

namespace {

QString serialOf(const DeviceRecord &record) { return DeviceFields::serialId(record); }

bool isActive(const DeviceRecord &record) { return DeviceFields::flag(record, u"is_active"_s); }

// A coroutine of its own, so the pointer lives in its frame and not in the caller's closure.
QCoro::Task<void> popupReady(QPointer<EdiProgressPopup> popup)
{
    if (popup)
        co_await popup->ready();
}

} // namespace

HomeController::HomeController(std::shared_ptr<CredentialService> credentials, const Login &login,
                               HomeTimings timings, std::optional<FiscalTestMode> fiscalTest, QObject *parent)
    : QObject(parent),
      db(QString(), fiscalTest),
      serialPorts(timings.links),
      presence(nullptr, timings.presenceInterval),
      tcpLinks(timings.links),
      services({&serialPorts, &presence, &tcpLinks, &mobileBluetooth, &usbLinks},
               {[this](const QList<DeviceRecord> &devices) {
                    if (_edi)
                        _edi->init(devices);
                },
                [this](const QString &serial) {
                    if (_edi)
                        _edi->removeDevice(serial);
                },
                [this] {
                    if (_edi)
                        _edi->disposeAll();
                },
                [this] {
                    if (_popup)
                        _popup->dispose();
                }}),
      credentials(std::move(credentials)),
      login(login),
      timings(std::move(timings)),
      fiscalTest(fiscalTest.has_value()),
      notification(deviceList, socketConnected, tcpLinks.statusTable(), usbLinks.statusTable(),
                   mobileBluetooth.statusTable())
{
    connect(&ediErrorCounts, &ObservableBase::changed, this, &HomeController::_onLinkStatusChanged);
    deviceActions.accountOpen = [this] { return !disposed; };
    deviceActions.reloadDevices = [this] { return _loadDevices(); };
}

HomeController::~HomeController()
{
    dispose();
    // The link's callbacks point here: it goes first, before the services they reach.
    delete _socketService.data();
}

void HomeController::initState()
{
    if (started)
        return;
    started = true;

    db.setDomain(login.domain);
    notification.start();

    _executor = std::make_unique<SerialExecutor>(
        QList<CommandLinks *>{&mobileBluetooth, &tcpLinks, &usbLinks, &serialPorts}, &localCommands, timings.executor);
    connect(&_executor->linkStatus(), &ObservableBase::changed, this, &HomeController::_onLinkStatusChanged);
    announced.setExecutor(_executor.get());
    deviceActions.setExecutor(_executor.get());
    work.setExecutor(_executor.get());

    _edi = std::make_unique<EdiFolderWatcher>(db); // keeps delivered, unarchived files across restarts
    _edi->setTimings(timings.ediTick, timings.ediPace);
    connect(&_edi->lastResults(), &ObservableBase::changed, this, &HomeController::_onLinkStatusChanged);
    work.setEdi(_edi.get());
    ediErrorCounts.clearStored();

    // The progress popup runs before the first file of each batch is sent; its refused link
    // asks for the error list of the device that failed last.
    _popup = std::make_unique<EdiProgressPopup>(&_edi->progress(), timings.ediPopup);
    _popup->onOpenErrors = [this] {
        if (disposed)
            return;
        if (const std::optional<DeviceRecord> device =
                EdiPopupDevice::choose(_edi->lastResults().value(), deviceList.value()))
            Q_EMIT ediErrorsRequested(serialOf(*device));
    };
    _popup->start();

    _startSocket();

    QCoro::Task<> load = _syncModelDataAfterLoad();
    Q_UNUSED(load);
}

QCoro::Task<> HomeController::_syncModelDataAfterLoad()
{
    const QPointer<HomeController> self(this);
    QCoro::Task<> load = _loadDevices();
    co_await load;
    if (!self || disposed)
        co_return;
    // Once per start: the stored model names and pictures follow the catalogue.
    QCoro::Task<bool> sync = ModelDataSync::run(db);
    const bool changed = co_await sync;
    if (!self || disposed || !changed)
        co_return;
    QCoro::Task<> reload = _loadDevices();
    co_await reload;
}

void HomeController::_startSocket()
{
    _socketService = new SocketService(login.domain, login.username, login.password, timings.socket, this);
    SocketService *link = _socketService.data();
    announced.setLink(link);

    link->onConnectionChanged = [this](bool connected) {
        if (socketConnected.value() != connected) {
            socketConnected.set(connected);
            Q_EMIT linkStatusChanged();
        }
        notification.update();
    };
    link->onLoginSuccess = [this] {
        QCoro::Task<> task = _onSocketLoginSuccess();
        Q_UNUSED(task);
    };
    link->onAsk = [executor = QPointer<SerialExecutor>(_executor.get())](const QString &serialId,
                                                                         const Ask &ask) -> QCoro::Task<CommandResult> {
        if (!executor)
            throw std::runtime_error("the executor is gone");
        return executor->handleAsk(serialId, ask);
    };

    _wireLinkProviders();

    _executor->onRegister = [this](const QString &, const DeviceRecord &record) {
        QCoro::Task<> task = announced.announce(record, u"KeepAlive register"_s);
        Q_UNUSED(task);
    };
    _executor->onUnregister = [this](const QString &serialId) {
        QCoro::Task<> task = announced.withdraw(serialId, u"KeepAlive unregister"_s);
        Q_UNUSED(task);
    };

    _wireEdi();

    QCoro::Task<> init = link->init();
    Q_UNUSED(init);
}

void HomeController::_wireLinkProviders()
{
    for (LinkProvider *provider : services.all()) {
        const QString name = provider->announcementName();
        if (name.isEmpty())
            continue;
        const QString up = name + u" register"_s;
        const QString down = name + u" unregister"_s;
        if (provider->isTransport()) {
            provider->onLinkUp = [this, up](const QString &, const DeviceRecord &record) {
                announced.announceUnlessProbed(record, up);
            };
            provider->onLinkDown = [this, down](const QString &serialId) { announced.transportLost(serialId, down); };
        } else {
            provider->onLinkUp = [this, up](const QString &, const DeviceRecord &record) {
                QCoro::Task<> task = announced.announce(record, up);
                Q_UNUSED(task);
            };
            provider->onLinkDown = [this, down](const QString &serialId) {
                QCoro::Task<> task = announced.withdraw(serialId, down);
                Q_UNUSED(task);
            };
        }
    }
}

void HomeController::_wireEdi()
{
    const QPointer<SocketService> link = _socketService;
    _edi->send = [link](const DeviceRecord &device, const QString &fileName, const QByteArray &bytes) {
        return EdiServiceLink::send(link, device, fileName, bytes);
    };
    _edi->isConnected = [link] { return link && link->isConnected(); };
    _edi->onBatchStart = [popup = QPointer<EdiProgressPopup>(_popup.get())] { return popupReady(popup); };
    _edi->onError = [this](const EdiError &e) { ediErrorCounts.store(e); };
    _edi->onResolved = [this](const QString &serialId, const QString &path) {
        ediErrorCounts.resolve(serialId, path);
    };
}

QCoro::Task<> HomeController::_onSocketLoginSuccess()
{
    if (disposed)
        co_return;
    announced.reset();
    _executor->resetAnnouncements();

    const std::optional<QList<DeviceRecord>> loaded = _readDevices();
    if (!loaded)
        co_return;
    const QList<DeviceRecord> devices = *loaded;
    _setDeviceList(devices);
    _executor->updateDevices(devices);
    _syncKeepAlive(devices);

    const QPointer<HomeController> self(this);
    if (fiscalTest) {
        for (const DeviceRecord &record : devices) {
            QCoro::Task<> announce = announced.announce(record, u"Test register"_s);
            co_await announce;
            if (!self || disposed)
                co_return;
        }
        co_return;
    }

    services.startAtLogin(devices);
    QCoro::Task<> pass = presence.refresh();
    co_await pass;
    if (!self || disposed)
        co_return;

    for (const DeviceRecord &record : devices) {
        if (!isActive(record))
            continue;
        const QString serialId = serialOf(record);
        if (SerialExecutor::isProbed(record)) {
            debugPrint(u"[App] %1 — not announced yet, waiting for a keep-alive answer"_s.arg(serialId));
            continue;
        }
        if (tcpLinks.watches(record) && !tcpLinks.isConnected(serialId))
            continue;
        if (presence.watches(record) && presence.stateOf(serialId) == PresenceState::missing) {
            debugPrint(u"[App] Skipping %1 — target is gone"_s.arg(serialId));
            continue;
        }
        QCoro::Task<> announce = announced.announce(record, u"Re-register"_s);
        co_await announce;
        if (!self || disposed)
            co_return;
    }
}

void HomeController::_syncKeepAlive(const QList<DeviceRecord> &devices)
{
    if (!_executor)
        return;
    QStringList ids;
    for (const DeviceRecord &record : devices)
        if (isActive(record) && SerialExecutor::isProbed(record))
            ids.append(serialOf(record));
    if (ids.isEmpty()) {
        _executor->stopKeepAlive();
        return;
    }
    debugPrint(u"[App] KeepAlive on for %1 device(s): %2"_s.arg(ids.size()).arg(ids.join(u", "_s)));
    _executor->startKeepAlive();
}

std::optional<QList<DeviceRecord>> HomeController::_readDevices()
{
    try {
        return db.loadAllDevices();
    } catch (const StoreError &error) {
        debugPrint(u"[App] Could not load the devices: %1"_s.arg(QString::fromUtf8(error.what())));
        return std::nullopt;
    }
}

QCoro::Task<> HomeController::_loadDevices()
{
    if (disposed || !_executor)
        co_return;
    const std::optional<QList<DeviceRecord>> loaded = _readDevices();
    if (!loaded)
        co_return;
    const QList<DeviceRecord> devices = *loaded;
    _executor->updateDevices(devices);
    _syncKeepAlive(devices);
    if (!fiscalTest) // serial lines start with the first accepted login, not here
        services.reload(devices);
    _setDeviceList(devices);
}

void HomeController::_setDeviceList(const QList<DeviceRecord> &devices)
{
    deviceList.set(devices);
    Q_EMIT linkStatusChanged();
}

QCoro::Task<> HomeController::logout()
{
    notification.stopService();
    if (_socketService)
        _socketService->dispose();
    if (credentials) {
        try {
            credentials->clear();
        } catch (const StoreError &error) {
            debugPrint(u"[App] Could not clear the stored login: %1"_s.arg(QString::fromUtf8(error.what())));
        }
    }
    co_return;
}

void HomeController::_onLinkStatusChanged()
{
    Q_EMIT linkStatusChanged();
}

bool HomeController::busy() const
{
    if (disposed)
        return false;
    return work.busy();
}

void HomeController::dispose()
{
    if (disposed)
        return;
    disposed = true;
    notification.end();
    if (_socketService) {
        _socketService->dispose();
        _socketService->onConnectionChanged = nullptr;
        _socketService->onLoginSuccess = nullptr;
    }
    services.disposeAll();
    // No probe should reach a device of an account that is gone.
    if (_executor)
        _executor->stopKeepAlive();
}
