#include "store/DeviceKinds.h"

#include "store/DeviceFields.h"
#include "store/TcpTarget.h"

using namespace Qt::StringLiterals;

namespace {

QStringList fiscalKeys()
{
    return {u"vendor"_s,      u"model_id"_s,  u"model_name"_s, u"model_image"_s, u"model_images"_s,
            u"printer_name"_s, u"datecs_x"_s, u"manual_port"_s, u"port"_s,       u"raw_path"_s,
            u"baud_rate"_s,   u"data_bits"_s, u"parity"_s,     u"stop_bits"_s};
}

} // namespace

const QList<DeviceKindInfo> &DeviceKinds::all()
{
    static const QList<DeviceKindInfo> kinds{
        {u"serial"_s, u"Fiscal Printer"_s, u"print"_s, true, false, fiscalKeys()},
        {u"pos"_s, u"Pay Terminal"_s, u"point_of_sale"_s, true, false, fiscalKeys()},
        {u"parallel"_s, u"Shared Printer"_s, u"local_printshop"_s, false, true, {u"raw_name"_s, u"raw_path"_s}},
        {u"local"_s, u"Local Printer"_s, u"print"_s, false, true, {u"raw_name"_s, u"raw_path"_s}},
        {u"path"_s, u"Local Path"_s, u"folder_open"_s, false, true, {u"raw_name"_s, u"raw_path"_s}},
        {u"share"_s, u"Shared Folder"_s, u"folder_shared"_s, false, true, {u"raw_name"_s, u"raw_path"_s}},
        {u"edi"_s, u"EDI Folder"_s, u"drive_file_move_outline"_s, false, true,
         {u"raw_name"_s, u"raw_path"_s, u"archive_path"_s}},
    };
    return kinds;
}

QStringList DeviceKinds::keys()
{
    QStringList keys;
    for (const DeviceKindInfo &kind : all())
        keys.append(kind.key);
    return keys;
}

const DeviceKindInfo *DeviceKinds::find(const QString &type)
{
    for (const DeviceKindInfo &kind : all()) {
        if (kind.key.compare(type, Qt::CaseInsensitive) == 0)
            return &kind;
    }
    return nullptr;
}

const DeviceKindInfo *DeviceKinds::of(const DeviceRecord &record)
{
    return find(DeviceFields::deviceType(record));
}

QString DeviceKinds::keyOf(const QString &type)
{
    const DeviceKindInfo *kind = find(type);
    return kind ? kind->key : type;
}

QString DeviceKinds::keyOf(const DeviceRecord &record)
{
    return keyOf(DeviceFields::deviceType(record));
}

bool DeviceKinds::isFiscal(const QString &type)
{
    const DeviceKindInfo *kind = find(type);
    return kind && kind->fiscal;
}

bool DeviceKinds::isFiscal(const DeviceRecord &record)
{
    return isFiscal(DeviceFields::deviceType(record));
}

bool DeviceKinds::isTarget(const QString &type)
{
    const DeviceKindInfo *kind = find(type);
    return kind && kind->target;
}

bool DeviceKinds::isTarget(const DeviceRecord &record)
{
    return isTarget(DeviceFields::deviceType(record));
}

bool DeviceKinds::isNetworked(const DeviceRecord &record)
{
    return isFiscal(record) && TcpTarget::parse(record.value(u"raw_path"_s)).has_value();
}

bool DeviceKinds::isOnUsbLine(const DeviceRecord &record)
{
    const QVariant rawName = record.value(u"raw_name"_s);
    return isFiscal(record) && rawName.typeId() == QMetaType::QString && rawName.toString().startsWith(u"usb:");
}

QString DeviceKinds::label(const QString &type)
{
    const DeviceKindInfo *kind = find(type);
    return kind ? kind->label : type;
}

QString DeviceKinds::icon(const QString &type)
{
    const DeviceKindInfo *kind = find(type);
    return kind ? kind->icon : u"device_unknown"_s;
}
