#pragma once

#include "common/Records.h"

#include <QString>

#include <optional>

// Typed reads of a Device record (see DatabaseService for how the store fills one).
class DeviceFields
{
public:
    // The database row number; nothing for a record that was never saved (or a virtual device).
    static std::optional<qint64> rowId(const DeviceRecord &record);
    static QString serialId(const DeviceRecord &record) { return text(record, QStringLiteral("serial_id")); }
    static QString deviceType(const DeviceRecord &record) { return text(record, QStringLiteral("device_type")); }
    // The name a device is shown by: its printer_name, else its raw_name (the first that is not
    // blank), else "Unnamed".
    static QString displayName(const DeviceRecord &record);
    // The value of `key` as text; empty when the key is missing or NULL.
    static QString text(const DeviceRecord &record, const QString &key);
    // The value of `key` only when the record holds it as text; nothing for a number, a bool or a
    // missing key. For the places that accept a record only when its field really is text.
    static std::optional<QString> textOnly(const DeviceRecord &record, const QString &key);
    // A flag (`datecs_x`, `manual_port`, `is_active`, `fiscal_test`): true exactly when the record
    // holds the bool true, the same rule the store writes by.
    static bool flag(const DeviceRecord &record, const QString &key);
};
