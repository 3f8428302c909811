#pragma once

#include "common/Records.h"

#include <QString>
#include <QVariant>

#include <stdexcept>

// An Ask field of the wrong type (a `data` that is not text, a `raw_data` that is not a map). It is
// not an anticipated failure of the device or the target: the command's task fails with it and the
// server link answers the service with the error.
class AskFieldError : public std::runtime_error
{
public:
    explicit AskFieldError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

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
        throw AskFieldError(QStringLiteral("Ask field \"%1\" is not text").arg(key));
    return value.toString();
}

// A map field; absent or JSON null gives an empty map. Anything else that is not a map throws.
inline QVariantMap map(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (isAbsent(value))
        return QVariantMap();
    if (value.typeId() != QMetaType::QVariantMap)
        throw AskFieldError(QStringLiteral("Ask field \"%1\" is not a map").arg(key));
    return value.toMap();
}

} // namespace AskFields
