#include "account/DeviceEditing.h"

#include "executor/SerialExecutor.h"
#include "account/HomeController.h"
#include "server/SocketService.h"
#include "store/DeviceFieldRules.h"
#include "store/DeviceFields.h"
#include "store/DeviceKinds.h"

using namespace Qt::StringLiterals;

DeviceEditing::DeviceEditing(DatabaseService store, QPointer<SocketService> socket)
    : db(std::move(store)), link(std::move(socket))
{
}

DeviceEditing::DeviceEditing(HomeController *home) : db(home->db), link(home->socket()), home(home) {}

namespace {

// Whether another stored device of the account (not `ownSerial`) has the name, compared as the
// service compares names: trimmed, in any letter case.
bool storedNameTaken(const DatabaseService &store, const QString &name, const QString &ownSerial)
{
    const QString wanted = name.trimmed();
    for (const DeviceRecord &device : store.loadAllDevices()) {
        if (!ownSerial.isEmpty() && DeviceFields::serialId(device) == ownSerial)
            continue;
        if (DeviceFieldRules::nameOf(device).trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

QSet<QString> DeviceEditing::portsInUse(const QString &ownSerial) const
{
    QSet<QString> taken;
    for (const DeviceRecord &device : db.loadAllDevices()) {
        const QString port = DeviceFields::text(device, u"port"_s);
        if (port.isEmpty() || (!ownSerial.isEmpty() && DeviceFields::serialId(device) == ownSerial))
            continue;
        taken.insert(port);
    }
    return taken;
}

QCoro::Task<QStringList> DeviceEditing::knownDeviceNames() const
{
    const DatabaseService store = db;
    const QPointer<SocketService> socket = link;
    QStringList names;
    if (socket) {
        const std::optional<QList<QVariantMap>> entries = co_await socket->fetchDeviceNamesAsync();
        for (const QVariantMap &entry : entries.value_or(QList<QVariantMap>())) {
            const QVariant name = entry.value(u"name"_s);
            if (name.typeId() == QMetaType::QString)
                names.append(name.toString());
        }
    }
    try {
        for (const DeviceRecord &device : store.loadAllDevices()) {
            QVariant name = device.value(u"printer_name"_s);
            if (name.typeId() != QMetaType::QString || name.toString().isEmpty())
                name = device.value(u"raw_name"_s);
            if (name.typeId() == QMetaType::QString)
                names.append(name.toString());
        }
    } catch (const std::exception &) {
        // The service's names are enough to go on with.
    }
    co_return names;
}

QCoro::Task<DeviceEditing::SaveOutcome> DeviceEditing::save(DeviceRecord record, std::optional<DeviceRecord> edited) const
{
    // Copies: the editor that owns this object may close during a wait.
    const DatabaseService store = db;
    const QPointer<SocketService> socket = link;
    const QPointer<HomeController> owner = home;
    const bool boundToHome = !home.isNull();

    SaveOutcome outcome;
    const QString type = DeviceFields::deviceType(record);
    const QString ownSerial = edited ? DeviceFields::serialId(*edited) : QString();
    try {
        // The field rules first, for every caller: nothing is stored or sent for a record the
        // editor's form would have refused.
        const QList<FieldProblem> problems = DeviceFieldRules::check(DeviceFieldRules::entryOf(record));
        if (!problems.isEmpty()) {
            QStringList texts;
            for (const FieldProblem &problem : problems)
                texts.append(u"%1: %2"_s.arg(DeviceFieldRules::recordKey(problem.field, type), problem.text));
            outcome.error = texts.join(u"; ");
            outcome.field = problems.first().field;
            co_return outcome;
        }

        // A name the service already knows for another device of the account. When the service
        // cannot be asked (no link), the account's devices in the store stand in for its list.
        const QString name = DeviceFieldRules::nameOf(record);
        if (!name.trimmed().isEmpty() && socket && socket->isConnected()) {
            const std::optional<QList<QVariantMap>> entries = co_await socket->fetchDeviceNamesAsync();
            if (entries) {
                if (const auto clash = nameTakenBy(name, ownSerial, *entries)) {
                    const bool active = clash->value(u"active"_s).toBool();
                    outcome.error = u"Name \"%1\" is already used by another device%2."_s.arg(
                        name.trimmed(), active ? QString() : u" (not connected now)"_s);
                    outcome.field = DeviceField::name;
                    co_return outcome;
                }
            }
        } else if (!name.trimmed().isEmpty() && storedNameTaken(store, name, ownSerial)) {
            outcome.error = u"Name \"%1\" is already used by another device stored here (the service could not be "
                            u"asked)."_s.arg(name.trimmed());
            outcome.field = DeviceField::name;
            co_return outcome;
        }

        if (DeviceKinds::isFiscal(type)) {
            const QString rawPath = DeviceFields::text(record, u"raw_path"_s);
            if (!rawPath.isEmpty()) {
                for (const DeviceRecord &device : store.loadAllDevices()) {
                    if (DeviceKinds::isFiscal(device) && DeviceFields::serialId(device) != ownSerial
                        && DeviceFields::text(device, u"raw_path"_s) == rawPath) {
                        outcome.error = u"\"%1\" is already used by another device."_s.arg(rawPath);
                        outcome.field = DeviceField::address;
                        co_return outcome;
                    }
                }
            }
            const QString port = DeviceFields::text(record, u"port"_s);
            if (!port.isEmpty()) {
                const std::optional<QString> except = edited ? std::optional<QString>(ownSerial) : std::nullopt;
                if (store.isPortTaken(port, except)) {
                    outcome.error = u"Port \"%1\" is already used by another device."_s.arg(port);
                    outcome.field = DeviceField::port;
                    co_return outcome;
                }
            }
        }

        if (!edited) {
            record.insert(u"serial_id"_s, store.insertDevice(record));
        } else {
            const std::optional<qint64> rowId = DeviceFields::rowId(*edited);
            if (!rowId) {
                outcome.error = u"This device is not stored and cannot be changed."_s;
                co_return outcome;
            }
            if (socket && socket->isConnected())
                co_await socket->unregisterDeviceAsync(ownSerial);
            record.insert(u"serial_id"_s, ownSerial);
            store.updateDevice(*rowId, record);
            record.insert(u"id"_s, *rowId);
        }
        outcome.saved = record;

        // A device the keep-alive probes is announced by the keep-alive once it answers.
        if (!SerialExecutor::isProbed(record)) {
            if (socket && socket->isConnected()) {
                if (!co_await socket->registerDeviceAsync(record))
                    outcome.notice = u"Device saved, but socket registration failed."_s;
            } else {
                outcome.notice = u"Device saved. Will register when connected."_s;
            }
        }
    } catch (const std::exception &failure) {
        outcome.error = QString::fromUtf8(failure.what());
        co_return outcome;
    }

    if (boundToHome && outcome.saved)
        co_await afterSave(owner, *outcome.saved);
    co_return outcome;
}

QCoro::Task<> DeviceEditing::afterSave(QPointer<HomeController> home, DeviceRecord record)
{
    if (!home || home->isDisposed())
        co_return;
    home->announcements().afterDeviceSaved(record);
    QCoro::Task<> reload = home->reloadDevices();
    co_await reload;
    if (!home || home->isDisposed())
        co_return;
    home->executor()->addOrUpdateDevice(record);
    home->serialPorts.connectDevice(record);
}

std::optional<QVariantMap> DeviceEditing::nameTakenBy(const QString &name, const QString &serialId,
                                                      const QList<QVariantMap> &entries)
{
    const QString wanted = name.trimmed().toLower();
    if (wanted.isEmpty())
        return std::nullopt;
    for (const QVariantMap &entry : entries) {
        if (entry.value(u"serial"_s).toString() == serialId)
            continue;
        if (entry.value(u"name"_s).toString().trimmed().toLower() == wanted)
            return entry;
    }
    return std::nullopt;
}
