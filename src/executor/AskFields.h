#pragma once

#include "common/Records.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>
#include <stdexcept>

// An Ask field of the wrong type (a `command` or `data` that is not text, a `raw_data` that is
// not a map). It is no anticipated failure: handleAsk's result fails with it instead of
// answering, and the server link answers the service.
class AskError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Typed reads of Ask fields.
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

// Base64 as the service sends it: white space anywhere is ignored. Nothing on malformed input.
inline std::optional<QByteArray> decodeBase64(const QString &text)
{
    QString compact;
    compact.reserve(text.size());
    for (QChar c : text)
        if (!c.isSpace())
            compact.append(c);
    // Characters outside Latin-1 become '?', which is not base64 either.
    auto decoded = QByteArray::fromBase64Encoding(compact.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace AskFields
