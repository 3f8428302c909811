#include "executor/LocalOutputCommands.h"

#include "executor/AskFields.h"
#include "links/DeviceLinks.h"
#include "executor/LocalPrinterService.h"
#include "executor/LocalResults.h"
#include "executor/SerialExecutor.h"
#include "executor/ShareFolderCommands.h"
#include "logging/DebugPrint.h"
#include "platform/OffLoop.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString invalidBase64 = QStringLiteral("the data is not valid base64");

// Writes `bytes` to `path`, creating or replacing it. Blocking (a device node may take its time);
// the error text is empty on success.
QString writeWhole(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("Cannot open %1: %2").arg(path, file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush())
        return QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    file.close();
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    return QString();
}

} // namespace

namespace LocalOutputCommands {

QCoro::Task<CommandResult> _printToLocalPrinter(LocalPrinterService &printers, QString serial, DeviceRecord device,
                                                Ask ask)
{
    const QString printerName = device.value(QStringLiteral("raw_path")).toString().trimmed();
    const QString data = AskFields::text(ask, QStringLiteral("data"));
    debugPrint(QStringLiteral("[Executor] printToPrinter %1 → local printer \"%2\" (%3), data=%4 chars")
                   .arg(serial, printerName, device.value(QStringLiteral("raw_name")).toString(),
                        QString::number(data.size())));
    if (printerName.isEmpty()) {
        debugPrint(QStringLiteral("[Executor] Local printer: raw_path is empty for %1").arg(serial));
        co_return SerialExecutor::_errorAck(serial, QString());
    }
    if (data.isEmpty())
        co_return SerialExecutor::_errorAck(serial, QString());
    const auto pdf = LocalResults::decodeBase64(data);
    if (!pdf) {
        debugPrint(QStringLiteral("[Executor] Local printer: base64 decode failed: %1").arg(invalidBase64));
        co_return SerialExecutor::_errorAck(serial, QString());
    }
    auto printing = printers.printPdf(serial, printerName, *pdf);
    co_return co_await printing;
}

QCoro::Task<CommandResult> _copyToLocalPath(QString serial, DeviceRecord device, Ask ask)
{
    const QString folder = device.value(QStringLiteral("raw_path")).toString().trimmed();
    if (folder.isEmpty()) {
        debugPrint(QStringLiteral("[Executor] copyToLocalPath: raw_path is empty for %1").arg(serial));
        co_return SerialExecutor::_errorAck(serial, QString());
    }
    const QString fileName = AskFields::text(ask, QStringLiteral("file_name")).trimmed();
    if (fileName.isEmpty()) {
        debugPrint(QStringLiteral("[Executor] copyToLocalPath: file_name missing"));
        co_return SerialExecutor::_errorAck(serial, QString());
    }
    const QString data = AskFields::text(ask, QStringLiteral("data"));
    if (data.isEmpty())
        co_return SerialExecutor::_errorAck(serial, QString());
    const auto bytes = LocalResults::decodeBase64(data);
    if (!bytes) {
        debugPrint(QStringLiteral("[Executor] copyToLocalPath: base64 decode failed: %1").arg(invalidBase64));
        co_return SerialExecutor::_errorAck(serial, QString());
    }

    struct Written
    {
        std::optional<QString> target; // nothing: the name escapes the folder
        QString error;
    };
    std::function<Written()> work = [folder, fileName, bytes = *bytes]() -> Written {
        const auto target = ShareFolderCommands::_resolveWithin(folder, fileName, false);
        if (!target)
            return {};
        // A dangling link would let the write create its target wherever it points.
        const QFileInfo info(*target);
        if (info.isSymLink() && info.canonicalFilePath().isEmpty())
            return {};
        return {target, writeWhole(*target, bytes)};
    };
    auto writing = runOffLoop<Written>(std::move(work));
    const Written written = co_await writing;
    if (!written.target) {
        debugPrint(QStringLiteral("[Executor] copyToLocalPath: \"%1\" escapes %2").arg(fileName, folder));
        co_return SerialExecutor::_errorAck(serial, QString());
    }
    if (!written.error.isEmpty()) {
        debugPrint(QStringLiteral("[Executor] copyToLocalPath: write failed: %1").arg(written.error));
        co_return SerialExecutor::_errorAck(serial, QString());
    }
    debugPrint(QStringLiteral("[Executor] copyToLocalPath: wrote %1b → %2")
                   .arg(QString::number(bytes->size()), *written.target));
    co_return LocalResults::ok(serial, QStringLiteral("OK"));
}

QCoro::Task<CommandResult> _copyToUsb(QString serial, QString protocol, DeviceRecord device, Ask ask)
{
    const QString rawPath = device.value(QStringLiteral("raw_path")).toString();
    const QString name = device.value(QStringLiteral("name")).toString();
    Ask arguments = ask;
    arguments.remove(QStringLiteral("data"));
    const QString shownArguments =
        QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(arguments)).toJson(QJsonDocument::Compact));
    const QString data = AskFields::text(ask, QStringLiteral("data"));
    debugPrint(QStringLiteral("[Executor] [copyToUsb] START device=\"%1\" raw_path=\"%2\" args=%3")
                   .arg(name.isEmpty() ? serial : name, rawPath, shownArguments));
    debugPrint(QStringLiteral("[Executor] [copyToUsb] stream length=%1 (base64)").arg(data.size()));

    const auto bytes = LocalResults::decodeBase64(data);
    if (!bytes) {
        debugPrint(QStringLiteral("[Executor] [copyToUsb] base64 decode ERROR: %1").arg(invalidBase64));
        co_return SerialExecutor::_errorAck(serial, protocol);
    }
    debugPrint(QStringLiteral("[Executor] [copyToUsb] decoded buffer size=%1 bytes").arg(bytes->size()));
    debugPrint(QStringLiteral("[Executor] [copyToUsb] writing %1 bytes directly to \"%2\"")
                   .arg(QString::number(bytes->size()), rawPath));

    std::function<QString()> work = [rawPath, bytes = *bytes] { return writeWhole(rawPath, bytes); };
    auto writing = runOffLoop<QString>(std::move(work));
    const QString error = co_await writing;
    if (!error.isEmpty()) {
        debugPrint(QStringLiteral("[Executor] [copyToUsb] write to device ERROR: %1").arg(error));
        co_return SerialExecutor::_errorAck(serial, protocol);
    }
    debugPrint(QStringLiteral("[Executor] [copyToUsb] SUCCESS - written to device"));
    co_return LocalResults::ok(serial, QStringLiteral("OK"), protocol);
}

CommandResult _directBtPrint(CommandLinks *links, const QString &serial, const DeviceRecord &device, const Ask &ask)
{
    const QString data = AskFields::text(ask, QStringLiteral("data"));
    const std::optional<DeviceLink> link = links ? links->linkFor(serial, device, false) : std::nullopt;
    if (!link) {
        debugPrint(QStringLiteral("[Executor] Direct BT not connected for %1").arg(serial));
        return SerialExecutor::_errorAck(serial, QStringLiteral("direct"));
    }
    const auto bytes = LocalResults::decodeBase64(data);
    if (!bytes) {
        debugPrint(QStringLiteral("[Executor] Direct BT base64 decode failed: %1").arg(invalidBase64));
        return SerialExecutor::_errorAck(serial, QStringLiteral("direct"));
    }
    debugPrint(QStringLiteral("[Executor] Direct BT → %1 %2b raw").arg(serial, QString::number(bytes->size())));
    link->writer(*bytes);
    return LocalResults::ok(serial, QStringLiteral("ok"), QStringLiteral("direct"));
}

} // namespace LocalOutputCommands
