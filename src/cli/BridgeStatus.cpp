#include "cli/BridgeStatus.h"

#include "common/BuildInfo.h"
#include "account/DeviceStatus.h"
#include "account/HomeController.h"
#include "store/DeviceFields.h"

#include <QCoreApplication>
#include <QJsonArray>

using namespace Qt::StringLiterals;

QJsonObject BridgeStatus::collect(HomeController *home)
{
    QJsonObject status{{u"ok"_s, true},
                       {u"version"_s, BuildInfo::version()},
                       {u"build"_s, BuildInfo::buildNumber()},
                       {u"pid"_s, QCoreApplication::applicationPid()}};
    if (!home) {
        status.insert(u"account"_s, QJsonValue::Null);
        status.insert(u"link"_s, u"signed out"_s);
        status.insert(u"devices"_s, QJsonArray());
        status.insert(u"edi_errors"_s, 0);
        return status;
    }
    status.insert(u"account"_s,
                  QJsonObject{{u"domain"_s, home->account().domain}, {u"user"_s, home->account().username}});
    status.insert(u"link"_s, home->socketConnected.value() ? u"connected"_s : u"disconnected"_s);
    const QMap<QString, int> ediCounts = home->ediErrorCounts.value();
    QJsonArray devices;
    int ediTotal = 0;
    for (const DeviceRecord &record : home->deviceList.value()) {
        const QString serialId = DeviceFields::serialId(record);
        const int errors = ediCounts.value(serialId, 0);
        ediTotal += errors;
        const DeviceStatus state = deviceStatus(*home, record);
        QJsonObject device{{u"serial_id"_s, serialId},
                           {u"name"_s, DeviceFields::displayName(record)},
                           {u"kind"_s, DeviceFields::deviceType(record)},
                           {u"active"_s, DeviceFields::flag(record, u"is_active"_s)},
                           {u"dot"_s, QString::fromLatin1(deviceDotName(state.dot))},
                           {u"edi_errors"_s, errors}};
        if (state.connected)
            device.insert(u"connected"_s, *state.connected);
        if (state.target)
            device.insert(u"target"_s, presenceStateName(*state.target));
        devices.append(device);
    }
    status.insert(u"devices"_s, devices);
    status.insert(u"edi_errors"_s, ediTotal);
    return status;
}

QString BridgeStatus::text(const QJsonObject &status)
{
    QStringList lines;
    lines << u"Bridge %1 (build %2), pid %3"_s.arg(status.value(u"version"_s).toString(),
                                                 status.value(u"build"_s).toString())
                 .arg(status.value(u"pid"_s).toInteger());
    const QJsonObject account = status.value(u"account"_s).toObject();
    if (account.isEmpty())
        lines << u"Account: none (sign in with \"quillmarsh login\")"_s;
    else
        lines << u"Account: %1 at %2"_s.arg(account.value(u"user"_s).toString(), account.value(u"domain"_s).toString());
    lines << u"Link: %1"_s.arg(status.value(u"link"_s).toString());
    const QJsonArray devices = status.value(u"devices"_s).toArray();
    lines << u"Devices: %1"_s.arg(devices.size());
    for (const QJsonValue &value : devices) {
        const QJsonObject device = value.toObject();
        QString line = u"  [%1] %2 (%3) %4"_s.arg(device.value(u"dot"_s).toString().leftJustified(5),
                                                 device.value(u"name"_s).toString(),
                                                 device.value(u"kind"_s).toString(),
                                                 device.value(u"serial_id"_s).toString());
        if (!device.value(u"active"_s).toBool())
            line += u", inactive"_s;
        if (const int errors = device.value(u"edi_errors"_s).toInt())
            line += u", %1 EDI error(s)"_s.arg(errors);
        lines << line;
    }
    lines << u"EDI errors: %1"_s.arg(status.value(u"edi_errors"_s).toInt());
    return lines.join(u'\n') + u'\n';
}
