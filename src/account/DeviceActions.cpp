#include "account/DeviceActions.h"

#include "account/Announcements.h"
#include "account/ServiceOrder.h"
#include "executor/SerialExecutor.h"
#include "links/MacBluetoothRfcomm.h"
#include "links/SerialPortManager.h"
#include "links/SerialPortScanner.h"
#include "logging/DebugPrint.h"
#include "store/DatabaseService.h"
#include "store/DeviceFields.h"
#include "store/StoreError.h"

using namespace Qt::StringLiterals;

DeviceActions::DeviceActions(Services services, QObject *parent) : QObject(parent), use(services) {}

void DeviceActions::setExecutor(SerialExecutor *next)
{
    executor = next;
}

QCoro::Task<> DeviceActions::_reload()
{
    if (!reloadDevices)
        co_return;
    QCoro::Task<> reload = reloadDevices();
    co_await reload;
}

QCoro::Task<CommandResult> DeviceActions::testPrint(QString serialId)
{
    const Ask ask{{u"command"_s, u"0x4a"_s}, {u"cmd"_s, 74}, {u"serial"_s, serialId}};
    const QPointer<SerialExecutor> target = executor;
    CommandResult result{{u"status"_s, u"ERROR"_s}};
    if (target) {
        try {
            QCoro::Task<CommandResult> run = target->handleAsk(serialId, ask);
            result = co_await run;
        } catch (const std::exception &error) {
            result.insert(u"message"_s, QString::fromUtf8(error.what()));
        }
    }
    co_return result;
}

QCoro::Task<CommandResult> DeviceActions::deviceInfo(QString serialId)
{
    const Ask ask{{u"command"_s, u"ask"_s}, {u"cmd"_s, 90}, {u"data"_s, u"MQk="_s}, {u"serial"_s, serialId}};
    const QPointer<SerialExecutor> target = executor;
    CommandResult result{{u"status"_s, u"ERROR"_s}, {u"message"_s, u"The executor is not running"_s}};
    if (target) {
        try {
            QCoro::Task<CommandResult> run = target->handleAsk(serialId, ask);
            result = co_await run;
        } catch (const std::exception &error) {
            result = CommandResult{{u"status"_s, u"ERROR"_s}, {u"message"_s, QString::fromUtf8(error.what())}};
        }
    }
    co_return result;
}

DeviceActions::LineScanLines DeviceActions::lineScanLines() const
{
    LineScanLines scan;
    scan.lines = scanSerialPorts();
    for (const MacBluetoothRfcomm::PairedDevice &device : MacBluetoothRfcomm::paired())
        scan.lines.append(u"bt:"_s + device.address);
    for (const DeviceRecord &record : use.deviceList.value()) {
        const QString port = DeviceFields::text(record, u"port"_s);
        if (!port.trimmed().isEmpty())
            scan.used.insert(port);
    }
    return scan;
}

QCoro::Task<std::optional<QString>> DeviceActions::deleteDevice(DeviceRecord record)
{
    if (!_open())
        co_return u"The account is signed out"_s;
    const QString serialId = DeviceFields::serialId(record);
    use.announced.beginDelete(serialId);
    if (executor)
        executor->removeDevice(serialId);
    use.services.removeDevice(serialId);
    use.announced.endDelete(serialId);

    const QPointer<DeviceActions> self(this);
    std::optional<QString> failure;
    try {
        use.db.deleteDevice(record.value(u"id"_s).toLongLong());
    } catch (const StoreError &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (failure) {
        debugPrint(u"[App] Could not delete %1: %2"_s.arg(serialId, *failure));
        // The row is still there: give the device back to the services.
        QCoro::Task<> reload = _reload();
        co_await reload;
        if (self && _open()) {
            if (executor)
                executor->addOrUpdateDevice(record);
            use.serialPorts.connectDevice(record);
        }
        co_return failure;
    }

    QCoro::Task<> withdraw = use.announced.withdraw(serialId, u"Delete unregister"_s);
    co_await withdraw;
    if (!self || !_open())
        co_return std::nullopt;
    QCoro::Task<> reload = _reload();
    co_await reload;
    co_return std::nullopt;
}
