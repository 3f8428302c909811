#pragma once

#include "common/Records.h"
#include "executor/SerialExecutor.h"

#include <QString>
#include <QVariant>

// Typed reads of Ask fields for the bridge's own commands. A field of the wrong type (a `data`
// that is not text, a `raw_data` that is not a map) is no anticipated failure: the command's task
// fails with AskError and the server link answers the service with it.
namespace AskFields {

inline bool isAbsent(const QVariant &value)
{
    return !value.isValid() || value.isNull();
}

// A text field; absent or JSON null gives "". Anything else that is not text throws.
inline QString text(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (isAbsent(value))
        return QString();
    if (value.typeId() != QMetaType::QString)
        throw AskError(QStringLiteral("Ask field \"%1\" is not text").arg(key).toStdString());
    return value.toString();
}

// A map field; absent or JSON null gives an empty map. Anything else that is not a map throws.
inline QVariantMap map(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (isAbsent(value))
        return QVariantMap();
    if (value.typeId() != QMetaType::QVariantMap)
        throw AskError(QStringLiteral("Ask field \"%1\" is not a map").arg(key).toStdString());
    return value.toMap();
}

} // namespace AskFields
