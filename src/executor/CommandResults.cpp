#include "executor/CommandResults.h"

#include "executor/Response.h"

namespace {

CommandResult base(const QString &serial, const QVariant &answer, const QString &status, const QVariant &statusBytes,
                   const QString &message)
{
    return CommandResult{
        {QStringLiteral("protocol"), 1.1},
        {QStringLiteral("answer"), answer},
        {QStringLiteral("status"), status},
        {QStringLiteral("status_bytes"), statusBytes},
        {QStringLiteral("message"), message},
        {QStringLiteral("serial"), serial},
    };
}

CommandResult withVendor(CommandResult result, const QString &vendor)
{
    result.insert(QStringLiteral("vendor"), vendor);
    return result;
}

const QString ok = QStringLiteral("ok");
const QString statusOk = QStringLiteral("OK");
const QString statusError = QStringLiteral("ERROR");

} // namespace

CommandResult CommandResults::_errorAck(const QString &serial, const QString &vendor)
{
    return errorWithMessage(serial, vendor, ok);
}

CommandResult CommandResults::_notConnectedAck(const QString &serial, const QString &vendor)
{
    return errorWithMessage(serial, vendor, QStringLiteral("not_connected"));
}

CommandResult CommandResults::_notReadyAck(const QString &serial)
{
    return errorWithMessage(serial, QStringLiteral("tremol"), QStringLiteral("not_ready"));
}

CommandResult CommandResults::errorWithMessage(const QString &serial, const QString &vendor, const QString &message)
{
    return withVendor(base(serial, QStringLiteral("{}"), statusError, QVariantList(), message), vendor);
}

CommandResult CommandResults::deviceReply(const QString &serial, const QString &vendor, const QVariantList &answer,
                                          const QString &status, const QVariantList &statusBytes)
{
    return withVendor(base(serial, answer, status, statusBytes, ok), vendor);
}

CommandResult CommandResults::deviceReply(const QString &serial, const QString &vendor, const QByteArray &answer,
                                          const QString &status, const QByteArray &statusBytes)
{
    return deviceReply(serial, vendor, byteList(answer), status, byteList(statusBytes));
}

CommandResult CommandResults::directWritten(const QString &serial)
{
    return withVendor(base(serial, QVariantList(), statusOk, QVariantList(), ok), QStringLiteral("direct"));
}

CommandResult CommandResults::localOk(const QString &serial, const QVariant &answer, const std::optional<QString> &vendor)
{
    CommandResult result = base(serial, answer, statusOk, QVariantList(), ok);
    if (vendor)
        result.insert(QStringLiteral("vendor"), *vendor);
    return result;
}

CommandResult CommandResults::printerError(const QString &serial, const QString &message)
{
    return base(serial, QVariantList(), statusError, QVariantList(), message);
}

CommandResult CommandResults::_shareOk(const QString &serial, const QVariant &answer, const QVariantMap &extra)
{
    CommandResult result = base(serial, answer, statusOk, QVariantList(), ok);
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

CommandResult CommandResults::_shareError(const QString &serial, const QString &message)
{
    return base(serial, QStringLiteral("error"), statusError, QVariantList(), message);
}

QString CommandResults::failureText(const CommandResult &result)
{
    if (result.value(QStringLiteral("status")).toString() == statusOk)
        return QString();
    const QString message = result.value(QStringLiteral("message")).toString().trimmed();
    if (message == u"not_connected")
        return QStringLiteral("The device's line is not open");
    if (message == u"not_ready")
        return QStringLiteral("The device is not ready");
    if (message.isEmpty() || message == ok)
        return QStringLiteral("No valid answer from the device in time");
    return message;
}
