#include "store/DeviceFields.h"

std::optional<qint64> DeviceFields::rowId(const DeviceRecord &record)
{
    const QVariant id = record.value(QStringLiteral("id"));
    bool ok = false;
    const qint64 value = id.toLongLong(&ok);
    if (!id.isValid() || id.isNull() || !ok)
        return std::nullopt;
    return value;
}

QString DeviceFields::text(const DeviceRecord &record, const QString &key)
{
    const QVariant value = record.value(key);
    return (value.isValid() && !value.isNull()) ? value.toString() : QString();
}

std::optional<QString> DeviceFields::textOnly(const DeviceRecord &record, const QString &key)
{
    const QVariant value = record.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

bool DeviceFields::flag(const DeviceRecord &record, const QString &key)
{
    const QVariant value = record.value(key);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

QString DeviceFields::displayName(const DeviceRecord &record)
{
    for (const QString &key : {QStringLiteral("printer_name"), QStringLiteral("raw_name")}) {
        const QString name = text(record, key);
        if (!name.trimmed().isEmpty())
            return name;
    }
    return QStringLiteral("Unnamed");
}
