#pragma once

#include "account/Announcements.h"
#include "account/DeviceActions.h"
#include "account/EdiErrorCounts.h"
#include "account/MobileNotification.h"
#include "account/ServiceOrder.h"
#include "account/WorkInProgress.h"
#include "common/Observable.h"
#include "common/FiscalTestMode.h"
#include "common/Records.h"
#include "edi/EdiProgressPopup.h"
#include "executor/ExecutorTimings.h"
#include "executor/LocalCommandRunner.h"
#include "links/BluetoothSerialManager.h"
#include "links/LinkTimings.h"
#include "links/SerialPortManager.h"
#include "links/TcpSerialManager.h"
#include "links/UsbSerialManager.h"
#include "presence/PathPresenceManager.h"
#include "server/SocketService.h"
#include "store/DatabaseService.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class CredentialService;
class EdiFolderWatcher;
class SerialExecutor;

// Every wait of the services a logged-in account runs. The defaults are the bridge's; tests
// shorten them.
struct HomeTimings
{
    SocketService::Timings socket;
    ExecutorTimings executor;
    LinkTimings links;
    std::chrono::milliseconds presenceInterval{5000};
    std::chrono::milliseconds ediTick{3000};
    std::chrono::milliseconds ediPace{300};
    EdiProgressPopup::Timings ediPopup;
};

// The services of one logged-in account, wired together: the device store, the link managers,
// target presence, the executor, the EDI watcher and the server link. It turns the managers'
// link events and the keep-alive's verdicts into "register" and "unregister" requests through
// its Announcements, and after every accepted login it reloads the account's devices and
// announces those that can take a command.
//
// What the screen does with a device is DeviceActions', the EDI error counts are
// EdiErrorCounts', and whether an update must wait is WorkInProgress'; the controller creates
// and feeds them.
//
// The home screen owns one, calls initState() once and shows what it publishes; it never draws
// anything itself. Everything runs on the event loop; nothing here blocks on a device or the
// network.
class HomeController : public QObject
{
    Q_OBJECT
public:
    // `fiscalTest`: the fiscal test mode, when on (the store then answers its virtual devices and
    // no link manager is started).
    HomeController(std::shared_ptr<CredentialService> credentials, const Login &login, HomeTimings timings = {},
                   std::optional<FiscalTestMode> fiscalTest = std::nullopt, QObject *parent = nullptr);
    // Runs dispose().
    ~HomeController() override;

    // Creates the executor, the EDI watcher and the server link, loads the devices and starts
    // the services. Call once.
    void initState();
    // Ends the services; nothing is withdrawn from the service, the link is simply closed. Safe
    // to call twice.
    void dispose();
    // True while installing an update would cut work short: a device command runs, or the EDI
    // watcher walks its folders or has a batch open. False once disposed.
    bool busy() const;

    // --- The services, for their status tables and for the screen's actions, and what the
    // screen draws (the observables are replaced as a whole on every change). Made in this order.
    DatabaseService db;
    SerialPortManager serialPorts;
    BluetoothSerialManager mobileBluetooth;
    PathPresenceManager presence;
    EdiErrorCounts ediErrorCounts{db}; // serial_id -> stored EDI errors
    UsbSerialManager usbLinks;
    TcpSerialManager tcpLinks;

private:
    Announcements announced; // what the service was told on the current connection
    // The order the services above, the EDI watcher and its popup start and stop in.
    ServiceOrder services;

public:
    Observable<QList<DeviceRecord>> deviceList;
    Observable<bool> socketConnected{false};

    SerialExecutor *executor() const { return _executor.get(); }
    EdiFolderWatcher *edi() const { return _edi.get(); }
    EdiProgressPopup *ediPopup() const { return _popup.get(); }
    SocketService *socket() const { return _socketService.data(); }
    const QSet<QString> &announcedIds() const { return announced.ids(); }
    Announcements &announcements() { return announced; }
    bool isDisposed() const { return disposed; }
    const Login &account() const { return login; }

    // --- The screen's actions on the devices
    DeviceActions deviceActions{{db, announced, services, serialPorts, deviceList}};

    // Closes the server link and forgets the stored login. The screen then shows the login
    // screen, which ends this controller.
    QCoro::Task<> logout();
    // Reloads the device list and hands it to the services (after a device was saved).
    // Announces nothing itself.
    QCoro::Task<> reloadDevices() { return _loadDevices(); }

Q_SIGNALS:
    // The progress popup asked for the error list of this device (its refused link).
    void ediErrorsRequested(const QString &serialId);
    // A state the screen shows changed: the executor's link table, the EDI results, the
    // connection, the device list or the EDI error counts.
    void linkStatusChanged();

private:
    // The tests reload the devices directly.
    friend class TestHomeController;

    QCoro::Task<> _loadDevices();
    void _syncKeepAlive(const QList<DeviceRecord> &devices);

    void _startSocket();
    void _wireLinkProviders();
    void _wireEdi();
    QCoro::Task<> _onSocketLoginSuccess();
    QCoro::Task<> _syncModelDataAfterLoad();
    void _onLinkStatusChanged();
    void _setDeviceList(const QList<DeviceRecord> &devices);
    std::optional<QList<DeviceRecord>> _readDevices();

    std::shared_ptr<CredentialService> credentials;
    Login login;
    HomeTimings timings;
    bool fiscalTest;
    // The mobile background service: started with the controller, stopped at logout and
    // dispose (nothing on desktop).
    MobileNotification notification;

    LocalCommandRunner localCommands{&mobileBluetooth};
    std::unique_ptr<SerialExecutor> _executor;
    std::unique_ptr<EdiFolderWatcher> _edi;
    std::unique_ptr<EdiProgressPopup> _popup;
    QPointer<SocketService> _socketService;
    WorkInProgress work;
    bool started = false;
    bool disposed = false;
};
