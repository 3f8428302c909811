#include "cli/DeviceRequests.h"

#include "account/DeviceEditing.h"
#include "account/HomeController.h"
#include "store/DeviceFieldRules.h"
#include "store/DeviceFields.h"

#include <QJsonArray>

#include <cmath>
#include <limits>
#include <variant>

using namespace Qt::StringLiterals;

namespace {

QJsonObject failure(const QString &text)
{
    return QJsonObject{{u"ok"_s, false}, {u"error"_s, text}};
}

// The device with the id, else the one device whose name it is (trimmed, in any letter case).
// The error text when there is none or the name is not unique.
std::variant<DeviceRecord, QString> findDevice(const QList<DeviceRecord> &devices, const QString &idOrName,
                                               const QString &domain)
{
    for (const DeviceRecord &device : devices) {
        if (DeviceFields::serialId(device) == idOrName)
            return device;
    }
    QList<DeviceRecord> named;
    const QString wanted = idOrName.trimmed();
    for (const DeviceRecord &device : devices) {
        if (!wanted.isEmpty() && DeviceFieldRules::nameOf(device).trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
            named.append(device);
    }
    if (named.size() == 1)
        return named.first();
    if (named.size() > 1)
        return u"%1 devices are named \"%2\"; give the serial_id of the one you mean."_s.arg(named.size()).arg(wanted);
    return u"No device \"%1\" in the account of %2."_s.arg(idOrName, domain);
}

} // namespace

DeviceRequests::DeviceRequests(HomeController *home) : store(home->db), home(home), boundToHome(true) {}

DeviceRequests::DeviceRequests(DatabaseService store) : store(std::move(store)) {}

QJsonObject DeviceRequests::recordToJson(const DeviceRecord &record)
{
    return QJsonObject::fromVariantMap(record);
}

DeviceRecord DeviceRequests::recordFromJson(const QJsonObject &object)
{
    DeviceRecord record;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonValue value = it.value();
        if (value.isBool()) {
            record.insert(it.key(), value.toBool());
        } else if (value.isDouble()) {
            const double number = value.toDouble();
            const bool whole = std::floor(number) == number && std::abs(number) <= std::numeric_limits<int>::max();
            record.insert(it.key(), whole ? QVariant(int(number)) : QVariant(number));
        } else if (value.isString()) {
            record.insert(it.key(), value.toString());
        } else if (value.isNull()) {
            record.insert(it.key(), QVariant());
        }
    }
    return record;
}

QCoro::Task<QJsonObject> DeviceRequests::handle(QJsonObject request) const
{
    // Copies: the answer may be awaited past the life of this object.
    const DatabaseService db = store;
    const QPointer<HomeController> owner = home;
    if (boundToHome && !owner)
        co_return failure(u"The account is signed out."_s);

    const QString action = request.value(u"action"_s).toString();
    const QString serialId = request.value(u"serial_id"_s).toString();

    if (action == u"list") {
        QJsonArray devices;
        for (const DeviceRecord &device : db.loadAllDevices())
            devices.append(recordToJson(device));
        co_return QJsonObject{{u"ok"_s, true}, {u"devices"_s, devices}};
    }
    if (action == u"show" || action == u"remove") {
        const std::variant<DeviceRecord, QString> found = findDevice(db.loadAllDevices(), serialId, db.domain());
        if (const QString *problem = std::get_if<QString>(&found))
            co_return failure(*problem);
        const DeviceRecord *device = std::get_if<DeviceRecord>(&found);
        if (action == u"show")
            co_return QJsonObject{{u"ok"_s, true}, {u"device"_s, recordToJson(*device)}};
        if (owner) {
            const std::optional<QString> problem = co_await owner->deviceActions.deleteDevice(*device);
            if (problem)
                co_return failure(*problem);
        } else {
            const std::optional<qint64> rowId = DeviceFields::rowId(*device);
            if (!rowId)
                co_return failure(u"This device is not stored and cannot be removed."_s);
            db.deleteDevice(*rowId);
        }
        co_return QJsonObject{{u"ok"_s, true}, {u"serial_id"_s, DeviceFields::serialId(*device)}};
    }
    if (action == u"add") {
        const QJsonValue device = request.value(u"device"_s);
        if (!device.isObject())
            co_return failure(u"The request carries no device."_s);
        const DeviceEditing editing = owner ? DeviceEditing(owner.data()) : DeviceEditing(db, nullptr);
        const DeviceEditing::SaveOutcome outcome = co_await editing.save(recordFromJson(device.toObject()), std::nullopt);
        if (!outcome.saved)
            co_return failure(outcome.error);
        QJsonObject answer{{u"ok"_s, true}, {u"device"_s, recordToJson(*outcome.saved)}};
        if (!outcome.notice.isEmpty())
            answer.insert(u"notice"_s, outcome.notice);
        co_return answer;
    }
    co_return failure(u"Unknown devices action \"%1\"."_s.arg(action));
}
