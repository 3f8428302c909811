#pragma once

#include "common/Records.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <optional>

// Result maps and small helpers shared by the commands the bridge carries out itself.
namespace LocalResults {

// The generic error result: message "ok" as for every generic failure, `answer` "{}".
inline CommandResult errorAck(const QString &serial, const QString &vendor)
{
    return {{QStringLiteral("protocol"), 1.1},
            {QStringLiteral("answer"), QStringLiteral("{}")},
            {QStringLiteral("status"), QStringLiteral("ERROR")},
            {QStringLiteral("status_bytes"), QVariantList()},
            {QStringLiteral("message"), QStringLiteral("ok")},
            {QStringLiteral("serial"), serial},
            {QStringLiteral("vendor"), vendor}};
}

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

// How a device is spoken to: "printec" and "pay_terminal" for pay terminals, else the vendor
// lower-cased.
inline QString protocolOf(const DeviceRecord &device)
{
    const QString vendor = device.value(QStringLiteral("vendor")).toString().toLower();
    if (device.value(QStringLiteral("device_type")).toString().toLower() == QLatin1String("pos"))
        return vendor == QLatin1String("dsk") ? QStringLiteral("printec") : QStringLiteral("pay_terminal");
    return vendor;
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
