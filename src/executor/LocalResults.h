#pragma once

#include "common/Records.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <optional>

// Result maps and small helpers shared by the commands the bridge carries out itself (the generic
// error result is SerialExecutor::_errorAck).
namespace LocalResults {

// Success of a local command; `vendor` is left out when empty.
inline CommandResult ok(const QString &serial, const QVariant &answer, const QString &vendor = QString())
{
    CommandResult result{{QStringLiteral("protocol"), 1.1},
                         {QStringLiteral("answer"), answer},
                         {QStringLiteral("status"), QStringLiteral("OK")},
                         {QStringLiteral("status_bytes"), QVariantList()},
                         {QStringLiteral("message"), QStringLiteral("ok")},
                         {QStringLiteral("serial"), serial}};
    if (!vendor.isEmpty())
        result.insert(QStringLiteral("vendor"), vendor);
    return result;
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

} // namespace LocalResults
