#pragma once

#include "common/Records.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

// Every Command result the executor and its local commands answer is made here, so that the
// result's members and their values are decided in one place. Results carry `protocol` 1.1,
// `answer`, `status`, `status_bytes`, `message`, `serial` and, where the kind has one, `vendor`.
class CommandResults
{
public:
    // The generic error result: answer "{}", status "ERROR", message "ok" (the reason goes to the
    // log, not to the result).
    static CommandResult _errorAck(const QString &serial, const QString &vendor);
    // The generic error result with the link down: message "not_connected".
    static CommandResult _notConnectedAck(const QString &serial, const QString &vendor);
    // A Tremol printer that stays busy: message "not_ready", vendor "tremol".
    static CommandResult _notReadyAck(const QString &serial);
    // The generic error result with a reason in `message` (the Printec exchange's failures).
    static CommandResult errorWithMessage(const QString &serial, const QString &vendor, const QString &message);

    // A device's reply: the data field as `answer`, the device's status field as `status_bytes`.
    static CommandResult deviceReply(const QString &serial, const QString &vendor, const QVariantList &answer,
                                     const QString &status, const QVariantList &statusBytes);
    static CommandResult deviceReply(const QString &serial, const QString &vendor, const QByteArray &answer,
                                     const QString &status, const QByteArray &statusBytes);
    // Bytes written to a "direct" device, no reply read.
    static CommandResult directWritten(const QString &serial);

    // Success of a local output command. `vendor` is left out when there is none.
    static CommandResult localOk(const QString &serial, const QVariant &answer,
                                 const std::optional<QString> &vendor = std::nullopt);
    // A printing failure: answer an empty list, the reason in `message`, no vendor.
    static CommandResult printerError(const QString &serial, const QString &message);

    // Shared-folder results; neither carries `vendor`. `extra` is merged at the top level.
    static CommandResult _shareOk(const QString &serial, const QVariant &answer, const QVariantMap &extra = {});
    static CommandResult _shareError(const QString &serial, const QString &message);

    // Why a result is not "OK", in words a user reads: the machine codes of the failures this
    // class builds ("not_connected", "not_ready", and the bare "ok" of a reply that did not come
    // or could not be read) become sentences; any other message is given as it is. Empty for an
    // "OK" result.
    static QString failureText(const CommandResult &result);
};
