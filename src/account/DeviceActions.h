#pragma once

#include "common/Observable.h"
#include "common/Records.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class Announcements;
class DatabaseService;
class SerialExecutor;
class SerialPortManager;
class ServiceOrder;

// What the home screen's buttons do with the account's devices: a test print or the device
// information of one device, deleting one, and the lines "Scan serial lines" may try for a new
// one. The screen and the command line call these and show the outcome; none of them draws.
//
// The home controller owns one, hands it its services and the executor once that exists, and
// fills the two slots below before the screen can act. Everything runs on the event loop.
class DeviceActions : public QObject
{
    Q_OBJECT
public:
    // The account's services the actions reach; all outlive this object.
    struct Services
    {
        DatabaseService &db;
        Announcements &announced;
        ServiceOrder &services;
        SerialPortManager &serialPorts;
        const Observable<QList<DeviceRecord>> &deviceList;
    };

    explicit DeviceActions(Services services, QObject *parent = nullptr);

    // The executor the commands go through; null until the account starts.
    void setExecutor(SerialExecutor *executor);

    // False once the account was ended: nothing is deleted or handed back to the services then.
    std::function<bool()> accountOpen;
    // Reloads the account's device list and hands it to the services.
    std::function<QCoro::Task<>()> reloadDevices;

    // "Test print" (command 0x4a) and "Device info" (command 0x5a with "1\t") on a device,
    // through the executor like an Ask of the service. Always a result: a failure or an
    // executor that is gone gives status "ERROR".
    QCoro::Task<CommandResult> testPrint(QString serialId);
    QCoro::Task<CommandResult> deviceInfo(QString serialId);
    // Stops every service's use of the device, deletes its row and withdraws it. The error text
    // when the row could not be deleted (the device then stays, reconnected).
    QCoro::Task<std::optional<QString>> deleteDevice(DeviceRecord record);

    // What "Scan serial lines" may try: the serial lines (and the paired Bluetooth channels as
    // "bt:{address}"), and the lines of the account's devices, active or not, which stay closed
    // to the prober because their link managers hold them or will.
    struct LineScanLines
    {
        QStringList lines;
        QSet<QString> used;
    };
    LineScanLines lineScanLines() const;

private:
    bool _open() const { return accountOpen && accountOpen(); }
    QCoro::Task<> _reload();

    Services use;
    QPointer<SerialExecutor> executor;
};
