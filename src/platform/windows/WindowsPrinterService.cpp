#include "platform/windows/WindowsPrinterService.h"

#include <QCoro/QCoroProcess>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

QList<OsPrinter> WindowsPrinterService::parseListing(const QByteArray &json)
{
    if (json.trimmed().isEmpty())
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw PrinterError(QStringLiteral("Unreadable printer list: %1").arg(error.errorString()));
    QJsonArray entries;
    if (document.isArray())
        entries = document.array();
    else
        entries.append(document.object());

    QList<OsPrinter> printers;
    for (const QJsonValue &entry : std::as_const(entries)) {
        const QJsonObject object = entry.toObject();
        const QString name = object.value(QStringLiteral("Name")).toString();
        if (name.isEmpty())
            continue;
        printers.append({name, name, object.value(QStringLiteral("Default")).toBool(),
                         !object.value(QStringLiteral("WorkOffline")).toBool()});
    }
    return printers;
}

QCoro::Task<QList<OsPrinter>> WindowsPrinterService::listPrinters()
{
    const QStringList arguments{QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                                QStringLiteral("-Command"),
                                QStringLiteral("Get-CimInstance -ClassName Win32_Printer | Select-Object "
                                               "Name,Default,WorkOffline | ConvertTo-Json -Compress")};
    QProcess powershell;
    auto run = qCoro(powershell);
    const QString program = QStringLiteral("powershell");
    auto starting = run.start(program, arguments);
    const bool started = co_await starting;
    if (!started)
        throw PrinterError(QStringLiteral("Could not start PowerShell: %1").arg(powershell.errorString()));
    auto finishing = run.waitForFinished(std::chrono::seconds(30));
    const bool finished = co_await finishing;
    if (!finished || powershell.exitStatus() != QProcess::NormalExit
        || powershell.exitCode() != 0) {
        powershell.kill();
        throw PrinterError(QStringLiteral("PowerShell could not list the printers"));
    }
    co_return parseListing(powershell.readAllStandardOutput());
}

QCoro::Task<PrintSubmission> WindowsPrinterService::printPdf(QString printerId, QString jobName, PageFormat format,
                                                             std::function<QByteArray()> document)
{
    auto job = printing.print(std::move(printerId), std::move(jobName), format, std::move(document));
    co_return co_await job;
}
