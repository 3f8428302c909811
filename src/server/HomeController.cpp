#include "server/HomeController.h"

#include "catalogue/ModelDataSync.h"
#include "edi/EdiFolderWatcher.h"
#include "edi/EdiServiceLink.h"
#include "executor/FiscalSimulator.h"
#include "executor/SerialExecutor.h"
#include "logging/DebugPrint.h"
#include "store/CredentialService.h"
#include "store/StoreError.h"

using namespace Qt::StringLiterals;

namespace {

QString serialOf(const DeviceRecord &record)
{
    const QVariant value = record.value(u"serial_id"_s);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

bool isActive(const DeviceRecord &record)
{
    const QVariant value = record.value(u"is_active"_s);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

} // namespace

HomeController::HomeController(std::shared_ptr<CredentialService> credentials, const Login &login,
                               HomeTimings timings, QObject *parent)
    : QObject(parent),
      db(QString()),
      serialPorts(timings.links),
      presence(nullptr, timings.presenceInterval),
      tcpLinks(timings.links),
      credentials(std::move(credentials)),
      login(login),
      timings(std::move(timings))
{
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
    // Mobile builds start their background service here; desktop builds have none.

    _executor = std::make_unique<SerialExecutor>(&serialPorts, &mobileBluetooth, &tcpLinks, &usbLinks, &localCommands,
                                                 timings.executor);
    connect(&_executor->linkStatus(), &ObservableBase::changed, this, &HomeController::_onLinkStatusChanged);

    _edi = std::make_unique<EdiFolderWatcher>();
    _edi->setTimings(timings.ediTick, timings.ediPace);
    connect(&_edi->lastResults(), &ObservableBase::changed, this, &HomeController::_onLinkStatusChanged);

    try {
        db.clearEdiErrors();
    } catch (const StoreError &error) {
        debugPrint(u"[Edi] could not clear the errors table: %1"_s.arg(QString::fromUtf8(error.what())));
    }

    // The EDI progress popup joins here once it exists; until then a batch starts without it.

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

    link->onConnectionChanged = [this](bool connected) {
        if (socketConnected.value() != connected) {
            socketConnected.set(connected);
            Q_EMIT linkStatusChanged();
        }
        // Mobile builds refresh their background notification here.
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

    serialPorts.onLinkUp = [this](const QString &, const DeviceRecord &record) {
        _registerUnlessProbed(record, u"Port register"_s);
    };
    serialPorts.onLinkDown = [this](const QString &serialId) { _transportLost(serialId, u"Port unregister"_s); };

    _executor->onRegister = [this](const QString &, const DeviceRecord &record) {
        QCoro::Task<> task = _register(record, u"KeepAlive register"_s);
        Q_UNUSED(task);
    };
    _executor->onUnregister = [this](const QString &serialId) {
        QCoro::Task<> task = _unregister(serialId, u"KeepAlive unregister"_s);
        Q_UNUSED(task);
    };

    presence.onLinkUp = [this](const QString &, const DeviceRecord &record) {
        QCoro::Task<> task = _register(record, u"Presence register"_s);
        Q_UNUSED(task);
    };
    presence.onLinkDown = [this](const QString &serialId) {
        QCoro::Task<> task = _unregister(serialId, u"Presence unregister"_s);
        Q_UNUSED(task);
    };

    tcpLinks.onLinkUp = [this](const QString &, const DeviceRecord &record) {
        _registerUnlessProbed(record, u"TCP register"_s);
    };
    tcpLinks.onLinkDown = [this](const QString &serialId) { _transportLost(serialId, u"TCP unregister"_s); };

    mobileBluetooth.onLinkUp = [this](const QString &, const DeviceRecord &record) {
        _registerUnlessProbed(record, u"BT register"_s);
    };
    mobileBluetooth.onLinkDown = [this](const QString &serialId) { _transportLost(serialId, u"BT unregister"_s); };
    // USB links never announce or withdraw a device by themselves.

    _wireEdi();

    QCoro::Task<> init = link->init();
    Q_UNUSED(init);
}

void HomeController::_wireEdi()
{
    const QPointer<SocketService> link = _socketService;
    _edi->send = [link](const DeviceRecord &device, const QString &fileName, const QByteArray &bytes) {
        return EdiServiceLink::send(link, device, fileName, bytes);
    };
    _edi->isConnected = [link] { return link && link->isConnected(); };
    // onBatchStart stays empty until the progress popup exists.
    _edi->onError = [this](const EdiError &e) {
        try {
            db.insertEdiError(e.at, e.attempts, e.deviceName.value_or(QString()), e.file, e.path, e.message,
                              e.refused, e.serial);
        } catch (const StoreError &error) {
            debugPrint(u"[Edi] could not store the error: %1"_s.arg(QString::fromUtf8(error.what())));
            return;
        }
        _addEdiErrorCount(e.serial, 1);
    };
    _edi->onResolved = [this](const QString &serialId, const QString &path) {
        int removed = 0;
        try {
            removed = db.deleteEdiErrorsOf(serialId, path);
        } catch (const StoreError &error) {
            debugPrint(u"[Edi] could not drop the errors of %1: %2"_s.arg(path, QString::fromUtf8(error.what())));
            return;
        }
        _addEdiErrorCount(serialId, -removed);
    };
}

void HomeController::_addEdiErrorCount(const QString &serialId, int delta)
{
    if (delta == 0)
        return;
    QMap<QString, int> counts = ediErrorCounts.value();
    const int next = counts.value(serialId, 0) + delta;
    if (next > 0)
        counts.insert(serialId, next);
    else if (!counts.contains(serialId))
        return;
    else
        counts.remove(serialId);
    ediErrorCounts.set(counts);
    Q_EMIT linkStatusChanged();
}

QCoro::Task<> HomeController::_register(DeviceRecord record, QString reason)
{
    const QString serialId = serialOf(record);
    if (serialId.isEmpty())
        co_return;
    const QPointer<SocketService> link = _socketService;
    if (!link || !link->isConnected())
        co_return;
    if (registeredIds.contains(serialId)) {
        debugPrint(u"[App] %1 %2 — already registered, skipped"_s.arg(reason, serialId));
        co_return;
    }
    registeredIds.insert(serialId);
    const QPointer<HomeController> self(this);
    const int connection = link->connectionNumber();
    QCoro::Task<bool> request = link->registerDeviceAsync(record);
    const bool ok = co_await request;
    debugPrint(u"[App] %1 %2 → %3"_s.arg(reason, serialId, ok ? u"OK"_s : u"FAIL"_s));
    if (!self)
        co_return;
    // A failed register may be retried by a later event; an id of an earlier connection was
    // cleared by the login in between and must stay cleared.
    if (!ok && _socketService == link && link->connectionNumber() == connection)
        registeredIds.remove(serialId);
}

QCoro::Task<> HomeController::_unregister(QString serialId, QString reason)
{
    const bool wasThere = registeredIds.remove(serialId);
    const QPointer<SocketService> link = _socketService;
    if (!link || !link->isConnected())
        co_return;
    if (!wasThere) {
        debugPrint(u"[App] %1 %2 — was not registered, skipped"_s.arg(reason, serialId));
        co_return;
    }
    QCoro::Task<bool> request = link->unregisterDeviceAsync(serialId);
    const bool ok = co_await request;
    debugPrint(u"[App] %1 %2 → %3"_s.arg(reason, serialId, ok ? u"OK"_s : u"FAIL"_s));
}

void HomeController::_registerUnlessProbed(const DeviceRecord &record, const QString &reason)
{
    if (SerialExecutor::isProbed(record)) {
        debugPrint(u"[App] %1 %2 — deferred to keep-alive"_s.arg(reason, serialOf(record)));
        return;
    }
    QCoro::Task<> task = _register(record, reason);
    Q_UNUSED(task);
}

void HomeController::_transportLost(const QString &serialId, const QString &reason)
{
    if (_executor)
        _executor->markLost(serialId);
    // A device being deleted loses its link on purpose; the delete withdraws it itself.
    if (deleting.contains(serialId))
        return;
    QCoro::Task<> task = _unregister(serialId, reason);
    Q_UNUSED(task);
}

QCoro::Task<> HomeController::_onSocketLoginSuccess()
{
    if (disposed)
        co_return;
    registeredIds.clear();
    _executor->resetAnnouncements();

    const std::optional<QList<DeviceRecord>> loaded = _readDevices();
    if (!loaded)
        co_return;
    const QList<DeviceRecord> devices = *loaded;
    _setDeviceList(devices);
    _executor->updateDevices(devices);
    _syncKeepAlive(devices);

    const QPointer<HomeController> self(this);
    if (FiscalSimulator::enabled()) {
        for (const DeviceRecord &record : devices) {
            QCoro::Task<> announce = _register(record, u"Test register"_s);
            co_await announce;
            if (!self || disposed)
                co_return;
        }
        co_return;
    }

    serialPorts.init(devices);
    presence.init(devices);
    _edi->init(devices);
    tcpLinks.init(devices);
    mobileBluetooth.init(devices);
    usbLinks.init(devices);
    QCoro::Task<> pass = presence.refresh();
    co_await pass;
    if (!self || disposed)
        co_return;

    for (const DeviceRecord &record : devices) {
        if (!isActive(record))
            continue;
        const QString serialId = serialOf(record);
        if (SerialExecutor::_probeFor(SerialExecutor::protocolOf(record))) {
            debugPrint(u"[App] %1 — not announced yet, waiting for a keep-alive answer"_s.arg(serialId));
            continue;
        }
        if (tcpLinks.watches(record) && !tcpLinks.isConnected(serialId))
            continue;
        if (PathPresenceManager::watches(record) && presence.stateOf(serialId) == PresenceState::missing) {
            debugPrint(u"[App] Skipping %1 — target is gone"_s.arg(serialId));
            continue;
        }
        QCoro::Task<> announce = _register(record, u"Re-register"_s);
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
    if (!FiscalSimulator::enabled()) {
        // Serial lines start with the first accepted login, not here.
        presence.init(devices);
        _edi->init(devices);
        tcpLinks.init(devices);
        mobileBluetooth.init(devices);
        usbLinks.init(devices);
    }
    _setDeviceList(devices);
}

void HomeController::_setDeviceList(const QList<DeviceRecord> &devices)
{
    deviceList.set(devices);
    Q_EMIT linkStatusChanged();
}

void HomeController::_afterDeviceSaved(const DeviceRecord &record)
{
    const QString serialId = serialOf(record);
    if (serialId.isEmpty() || !_socketService || !_socketService->isConnected())
        return;
    if (SerialExecutor::isProbed(record)) {
        registeredIds.remove(serialId);
        _executor->markLost(serialId);
    } else {
        // The editor has just registered it (whether or not that worked).
        registeredIds.insert(serialId);
    }
}

QCoro::Task<> HomeController::afterSave(DeviceRecord record)
{
    if (disposed)
        co_return;
    _afterDeviceSaved(record);
    const QPointer<HomeController> self(this);
    QCoro::Task<> reload = _loadDevices();
    co_await reload;
    if (!self || disposed)
        co_return;
    _executor->addOrUpdateDevice(record);
    serialPorts.connectDevice(record);
}

QCoro::Task<std::optional<QString>> HomeController::deleteDevice(DeviceRecord record)
{
    if (disposed)
        co_return u"The account is signed out"_s;
    const QString serialId = serialOf(record);
    deleting.insert(serialId);
    _executor->removeDevice(serialId);
    serialPorts.disconnectDevice(serialId);
    tcpLinks.disconnectDevice(serialId);
    presence.removeDevice(serialId);
    _edi->removeDevice(serialId);
    deleting.remove(serialId);

    const QPointer<HomeController> self(this);
    std::optional<QString> failure;
    try {
        db.deleteDevice(record.value(u"id"_s).toLongLong());
    } catch (const StoreError &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (failure) {
        debugPrint(u"[App] Could not delete %1: %2"_s.arg(serialId, *failure));
        // The row is still there: give the device back to the services.
        QCoro::Task<> reload = _loadDevices();
        co_await reload;
        if (self && !disposed) {
            _executor->addOrUpdateDevice(record);
            serialPorts.connectDevice(record);
        }
        co_return failure;
    }

    QCoro::Task<> withdraw = _unregister(serialId, u"Delete unregister"_s);
    co_await withdraw;
    if (!self || disposed)
        co_return std::nullopt;
    QCoro::Task<> reload = _loadDevices();
    co_await reload;
    co_return std::nullopt;
}

QCoro::Task<> HomeController::logout()
{
    // Mobile builds stop their background service here.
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
    return (_executor && _executor->busy()) || (_edi && (_edi->passRunning() || _edi->batchOpen()));
}

void HomeController::dispose()
{
    if (disposed)
        return;
    disposed = true;
    // Mobile builds stop their background service here.
    if (_socketService) {
        _socketService->dispose();
        _socketService->onConnectionChanged = nullptr;
        _socketService->onLoginSuccess = nullptr;
    }
    serialPorts.disposeAll();
    presence.disposeAll();
    if (_edi)
        _edi->disposeAll();
    // The EDI progress popup is disposed here once it exists.
    mobileBluetooth.disposeAll();
    usbLinks.disposeAll();
    tcpLinks.disposeAll();
    // No probe should reach a device of an account that is gone.
    if (_executor)
        _executor->stopKeepAlive();
}
