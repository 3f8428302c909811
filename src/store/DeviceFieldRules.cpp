#include "store/DeviceFieldRules.h"

#include "store/DeviceFields.h"
#include "store/DeviceKinds.h"
#include "store/LineSettingChoices.h"
#include "store/TcpTarget.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QVariant textOrNull(const QString &text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

bool blank(const QString &text)
{
    return text.trimmed().isEmpty();
}

bool offeredNumber(const QVariant &value, const QList<int> &choices)
{
    bool ok = false;
    const int number = value.toInt(&ok);
    return ok && choices.contains(number);
}

bool offeredText(const QVariant &value, const QStringList &choices)
{
    return (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray)
           && choices.contains(value.toString());
}

} // namespace

QList<FieldProblem> DeviceFieldRules::check(const DeviceEntry &entry)
{
    QList<FieldProblem> problems;
    const DeviceKindInfo *kind = DeviceKinds::find(entry.kind);
    if (!kind)
        return problems;
    auto problem = [&problems](DeviceField field, const QString &text) { problems.append({field, text}); };

    // The service and every part of the bridge address the device by it: printable text only.
    const bool printable = std::all_of(entry.serialId.cbegin(), entry.serialId.cend(),
                                       [](QChar c) { return c.isPrint(); });
    if (!printable || entry.serialId != entry.serialId.trimmed())
        problem(DeviceField::serialId, u"Invalid"_s);

    if (blank(entry.name))
        problem(DeviceField::name, u"Required"_s);

    if (kind->fiscal) {
        if (entry.network) {
            if (blank(entry.address))
                problem(DeviceField::address, u"Please enter an address"_s);
            if (!TcpTarget::portNumber(entry.tcpPort))
                problem(DeviceField::tcpPort, u"Invalid"_s);
        } else if (entry.manualPort) {
            if (blank(entry.port))
                problem(DeviceField::port, u"Please enter a port"_s);
        } else {
            const bool chosen = entry.offeredPorts ? !entry.port.isEmpty() && entry.offeredPorts->contains(entry.port)
                                                   : !blank(entry.port);
            if (!chosen)
                problem(DeviceField::port, u"Please choose a port"_s);
        }
        if (!offeredNumber(entry.baudRate, LineSettingChoices::baudRates()))
            problem(DeviceField::baudRate, u"Required"_s);
        if (!offeredNumber(entry.dataBits, LineSettingChoices::dataBits()))
            problem(DeviceField::dataBits, u"Required"_s);
        if (!offeredText(entry.parity, LineSettingChoices::parities()))
            problem(DeviceField::parity, u"Required"_s);
        if (!offeredText(entry.stopBits, LineSettingChoices::stopBits()))
            problem(DeviceField::stopBits, u"Required"_s);
        return problems;
    }

    if (kind->key == u"parallel") {
        if (blank(entry.path))
            problem(DeviceField::path, u"Required"_s);
    } else if (kind->key == u"local") {
        if (blank(entry.path))
            problem(DeviceField::path, u"Please select a printer"_s);
    } else if (kind->key == u"edi") {
        if (blank(entry.path))
            problem(DeviceField::path, u"Please choose the EDI folder"_s);
        else if (!isFullPath(entry.path))
            problem(DeviceField::path, u"Please enter a full path"_s);
        if (blank(entry.bak))
            problem(DeviceField::bak, u"Please choose the Bak folder"_s);
        else if (!isFullPath(entry.bak))
            problem(DeviceField::bak, u"Please enter a full path"_s);
        else if (normalisedFolder(entry.bak) == normalisedFolder(entry.path))
            problem(DeviceField::bak, u"The Bak folder must differ from the EDI folder"_s);
    } else if (blank(entry.path)) {
        problem(DeviceField::path, u"Please enter a path"_s);
    } else if (!isFullPath(entry.path)) {
        // A relative folder would be looked for wherever the bridge happens to run.
        problem(DeviceField::path, u"Please enter a full path"_s);
    }
    return problems;
}

DeviceRecord DeviceFieldRules::record(const DeviceEntry &entry)
{
    const QString type = DeviceKinds::keyOf(entry.kind);
    DeviceRecord record{{u"device_type"_s, type}, {u"is_active"_s, entry.active}};
    if (!entry.serialId.isEmpty())
        record.insert(u"serial_id"_s, entry.serialId);
    if (DeviceKinds::isFiscal(type)) {
        record.insert(u"vendor"_s, textOrNull(entry.vendor));
        record.insert(u"model_id"_s, textOrNull(entry.modelId));
        record.insert(u"model_name"_s, textOrNull(entry.modelName));
        record.insert(u"model_image"_s, textOrNull(entry.modelImage));
        record.insert(u"model_images"_s, textOrNull(entry.modelImages));
        record.insert(u"printer_name"_s, entry.name.trimmed());
        record.insert(u"datecs_x"_s, type == u"serial" && entry.datecsX);
        record.insert(u"baud_rate"_s, entry.baudRate);
        record.insert(u"data_bits"_s, entry.dataBits);
        record.insert(u"parity"_s, entry.parity);
        record.insert(u"stop_bits"_s, entry.stopBits);
        if (entry.network) {
            const int port = TcpTarget::portNumber(entry.tcpPort).value_or(TcpTarget::defaultPort);
            record.insert(u"manual_port"_s, false);
            record.insert(u"port"_s, QVariant());
            record.insert(u"raw_path"_s, TcpTarget::format(entry.address.trimmed(), port));
        } else {
            record.insert(u"manual_port"_s, entry.manualPort);
            record.insert(u"port"_s, textOrNull(entry.manualPort ? entry.port.trimmed() : entry.port));
            record.insert(u"raw_path"_s, QVariant());
        }
        return record;
    }
    if (!DeviceKinds::isTarget(type))
        return record;
    record.insert(u"raw_name"_s, entry.name.trimmed());
    record.insert(u"raw_path"_s, entry.path.trimmed());
    if (type == u"edi")
        record.insert(u"archive_path"_s, entry.bak.trimmed());
    return record;
}

DeviceEntry DeviceFieldRules::entryOf(const DeviceRecord &record)
{
    DeviceEntry entry;
    entry.kind = DeviceFields::deviceType(record);
    entry.serialId = DeviceFields::serialId(record);
    entry.active = DeviceFields::flag(record, u"is_active"_s);
    entry.name = nameOf(record);
    entry.vendor = DeviceFields::text(record, u"vendor"_s);
    entry.modelId = DeviceFields::text(record, u"model_id"_s);
    entry.modelName = DeviceFields::text(record, u"model_name"_s);
    entry.modelImage = DeviceFields::text(record, u"model_image"_s);
    entry.modelImages = DeviceFields::text(record, u"model_images"_s);
    entry.datecsX = DeviceFields::flag(record, u"datecs_x"_s);
    entry.baudRate = record.value(u"baud_rate"_s);
    entry.dataBits = record.value(u"data_bits"_s);
    entry.parity = record.value(u"parity"_s);
    entry.stopBits = record.value(u"stop_bits"_s);
    entry.path = DeviceFields::text(record, u"raw_path"_s);
    entry.bak = DeviceFields::text(record, u"archive_path"_s);
    if (DeviceKinds::isFiscal(entry.kind) && !blank(entry.path)) {
        entry.network = true;
        if (const std::optional<TcpTarget> target = TcpTarget::parse(entry.path)) {
            entry.address = target->host;
            entry.tcpPort = QString::number(target->port);
        } else {
            // Not a target the TCP links can read: the port part is what is wrong with it.
            entry.address = entry.path;
        }
    } else {
        entry.manualPort = DeviceFields::flag(record, u"manual_port"_s);
        entry.port = DeviceFields::text(record, u"port"_s);
    }
    return entry;
}

QString DeviceFieldRules::recordKey(DeviceField field, const QString &kind)
{
    switch (field) {
    case DeviceField::serialId:
        return u"serial_id"_s;
    case DeviceField::name:
        return DeviceKinds::isTarget(kind) ? u"raw_name"_s : u"printer_name"_s;
    case DeviceField::address:
    case DeviceField::tcpPort:
    case DeviceField::path:
        return u"raw_path"_s;
    case DeviceField::port:
        return u"port"_s;
    case DeviceField::baudRate:
        return u"baud_rate"_s;
    case DeviceField::dataBits:
        return u"data_bits"_s;
    case DeviceField::parity:
        return u"parity"_s;
    case DeviceField::stopBits:
        return u"stop_bits"_s;
    case DeviceField::bak:
        return u"archive_path"_s;
    }
    return QString();
}

QString DeviceFieldRules::nameOf(const DeviceRecord &record)
{
    const QString kind = DeviceFields::deviceType(record);
    if (DeviceKinds::isFiscal(kind) || DeviceKinds::isTarget(kind))
        return DeviceFields::text(record, recordKey(DeviceField::name, kind));
    // A kind of no table (a mobile build's Bluetooth device) is named like a fiscal printer, or
    // else like a target.
    const QString printerName = DeviceFields::text(record, u"printer_name"_s);
    return record.contains(u"printer_name"_s) ? printerName : DeviceFields::text(record, u"raw_name"_s);
}

bool DeviceFieldRules::isFullPath(const QString &folder)
{
    static const QRegularExpression full(u"^(/|[A-Za-z]:/)"_s);
    QString path = folder.trimmed();
    path.replace(u'\\', u'/');
    return full.match(path).hasMatch() || QDir::isAbsolutePath(path);
}

QString DeviceFieldRules::normalisedFolder(const QString &folder)
{
    const QString trimmed = QDir::fromNativeSeparators(folder.trimmed());
    if (trimmed.isEmpty())
        return trimmed;
    return QDir::cleanPath(QFileInfo(trimmed).absoluteFilePath());
}
