#include "BridgeSeed.h"

#include "links/TcpSerialManager.h"
#include "store/CredentialService.h"
#include "store/DatabaseService.h"
#include "store/DeviceFields.h"

#include <QDir>

namespace BridgeSeed {

namespace {

struct Kind
{
    const char *name;
    const char *deviceType;
    const char *vendor; // fiscal kinds only
    bool datecsX;
    const char *defaultName;
};

const Kind known[] = {
    {"datecs", "serial", "datecs", false, "Datecs"},
    {"datecs-x", "serial", "datecs", true, "Datecs X"},
    {"tremol", "serial", "tremol", false, "Tremol"},
    {"pay-terminal", "pos", "", false, "Pay terminal"},
    {"share", "share", nullptr, false, "Shared folder"},
    {"path", "path", nullptr, false, "Local folder"},
    {"edi", "edi", nullptr, false, "EDI folder"},
};

const Kind *kindNamed(const QString &name)
{
    for (const Kind &kind : known)
        if (name == QLatin1String(kind.name))
            return &kind;
    return nullptr;
}

} // namespace

QString kinds()
{
    QStringList names;
    for (const Kind &kind : known)
        names.append(QString::fromLatin1(kind.name));
    return names.join(QStringLiteral(", "));
}

std::optional<Device> parseDevice(const QString &text, QString *error)
{
    const QStringList parts = text.split(u'=');
    const Kind *kind = kindNamed(parts.value(0).trimmed());
    if (parts.size() < 2 || parts.size() > 3 || !kind) {
        *error = QStringLiteral("\"%1\" is not KIND=WHERE[=NAME] with KIND one of %2").arg(text, kinds());
        return std::nullopt;
    }
    Device device{QString::fromLatin1(kind->name), parts[1].trimmed(),
                  parts.size() == 3 ? parts[2].trimmed() : QString::fromLatin1(kind->defaultName)};
    if (kind->vendor) {
        if (!TcpSerialManager::parseTarget(device.where)) {
            *error = QStringLiteral("\"%1\" is not a TCP target such as tcp:127.0.0.1:4999").arg(device.where);
            return std::nullopt;
        }
    } else if (!QDir::isAbsolutePath(device.where)) {
        *error = QStringLiteral("\"%1\" is not an absolute folder").arg(device.where);
        return std::nullopt;
    }
    if (device.name.isEmpty()) {
        *error = QStringLiteral("the device \"%1\" has an empty name").arg(text);
        return std::nullopt;
    }
    return device;
}

DeviceRecord recordFor(const Device &device)
{
    const Kind *kind = kindNamed(device.kind);
    DeviceRecord record{{QStringLiteral("device_type"), QString::fromLatin1(kind->deviceType)},
                        {QStringLiteral("is_active"), true}};
    if (kind->vendor) {
        // A network fiscal device as the editor saves it: the line settings at their defaults,
        // no port, the target in raw_path.
        record.insert(QStringLiteral("vendor"), QString::fromLatin1(kind->vendor));
        record.insert(QStringLiteral("printer_name"), device.name);
        if (record.value(QStringLiteral("device_type")).toString() == u"serial")
            record.insert(QStringLiteral("datecs_x"), kind->datecsX);
        record.insert(QStringLiteral("manual_port"), false);
        record.insert(QStringLiteral("port"), QString());
        record.insert(QStringLiteral("baud_rate"), 115200);
        record.insert(QStringLiteral("data_bits"), 8);
        record.insert(QStringLiteral("parity"), QStringLiteral("None"));
        record.insert(QStringLiteral("stop_bits"), QStringLiteral("1"));
        record.insert(QStringLiteral("raw_path"), device.where);
    } else {
        record.insert(QStringLiteral("raw_name"), device.name);
        record.insert(QStringLiteral("raw_path"), QDir::cleanPath(device.where));
        if (device.kind == u"edi")
            record.insert(QStringLiteral("archive_path"), QDir::cleanPath(device.where) + QStringLiteral("/Bak"));
    }
    return record;
}

void seed(const Login &login, const QList<Device> &devices)
{
    CredentialService credentials;
    credentials.init();
    credentials.save(login.domain, login.password, login.username);

    const DatabaseService store(login.domain);
    for (const DeviceRecord &old : store.loadAllDevices())
        if (const std::optional<qint64> id = DeviceFields::rowId(old))
            store.deleteDevice(*id);
    for (const Device &device : devices)
        store.insertDevice(recordFor(device));
}

} // namespace BridgeSeed
