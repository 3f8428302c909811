#include "executor/LocalPrinterService.h"

#include "executor/CommandResults.h"
#include "logging/DebugPrint.h"
#include "platform/Seam.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QVariantList>

#include <cmath>

namespace {

// A failure with the step it happened in, for the error line's trace.
struct PrintFailure
{
    QString text;
    QString stage;
};

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

QString LocalPrinterService::_mm(double points)
{
    return QString::number(qRound(points / 2.834645669291339));
}

std::optional<PageFormat> LocalPrinterService::pageFormatFromPdf(const QByteArray &pdf)
{
    static const QRegularExpression mediaBox(QStringLiteral("/MediaBox\\s*\\[\\s*([-\\d.\\s]+?)\\s*\\]"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QRegularExpressionMatch match = mediaBox.match(QString::fromLatin1(pdf));
    if (!match.hasMatch())
        return std::nullopt;
    const QStringList parts = match.captured(1).split(blanks, Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return std::nullopt;
    double numbers[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = parts[i].toDouble(&ok);
        if (!ok)
            return std::nullopt;
    }
    const double width = std::abs(numbers[2] - numbers[0]);
    const double height = std::abs(numbers[3] - numbers[1]);
    if (width < 1 || height < 1)
        return std::nullopt;
    return PageFormat{width, height, 0, 0, 0, 0};
}

std::optional<int> LocalPrinterService::pageCount(const QByteArray &pdf)
{
    static const QRegularExpression pagesThenCount(QStringLiteral("/Type\\s*/Pages\\b[^>]*?/Count\\s+(\\d+)"));
    static const QRegularExpression countThenPages(QStringLiteral("/Count\\s+(\\d+)[^>]*?/Type\\s*/Pages\\b"));
    const QString text = QString::fromLatin1(pdf);
    QRegularExpressionMatch match = pagesThenCount.match(text);
    if (!match.hasMatch())
        match = countThenPages.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const int count = match.captured(1).toInt(&ok);
    return ok ? std::optional<int>(count) : std::nullopt;
}

QCoro::Task<CommandResult> LocalPrinterService::printPdf(QString serial, QString printerName, QByteArray pdf)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    const std::optional<int> pages = pageCount(pdf);
    debugPrint(QStringLiteral("[LocalPrinter] %1 → \"%2\", %3 bytes, pages=%4")
                   .arg(serial, printerName, QString::number(pdf.size()),
                        pages ? QString::number(*pages) : QStringLiteral("?")));

    std::optional<PrintFailure> failure;
    QString stage = QStringLiteral("listing the printers");
    try {
        PrinterService &printers = Seam<PrinterService>::get();
        auto listing = printers.listPrinters();
        const QList<OsPrinter> installed = co_await listing;
        QStringList shown;
        for (const OsPrinter &printer : installed)
            shown.append(QStringLiteral("%1 [%2]").arg(printer.name, printer.id));
        debugPrint(QStringLiteral("[LocalPrinter] OS printers (%1): %2")
                       .arg(installed.size())
                       .arg(shown.join(QStringLiteral(", "))));

        stage = QStringLiteral("matching the printer");
        const OsPrinter *matched = nullptr;
        for (const OsPrinter &printer : installed) {
            if (printer.id == printerName || printer.name == printerName) {
                matched = &printer;
                break;
            }
        }
        if (!matched)
            throw PrintFailure{QStringLiteral("Exception: Printer \"%1\" not found").arg(printerName), stage};
        const OsPrinter printer = *matched;
        debugPrint(QStringLiteral("[LocalPrinter] matched %1 [%2] default=%3 available=%4")
                       .arg(printer.name, printer.id, flag(printer.isDefault), flag(printer.available)));

        PageFormat format = PageFormat::a4();
        if (const auto fromDocument = pageFormatFromPdf(pdf)) {
            format = *fromDocument;
            debugPrint(QStringLiteral("[LocalPrinter] page %1×%2 mm (%3×%4 pt)")
                           .arg(_mm(format.width), _mm(format.height), QString::number(format.width, 'f', 2),
                                QString::number(format.height, 'f', 2)));
        } else {
            debugPrint(QStringLiteral("[LocalPrinter] no /MediaBox found, falling back to A4"));
        }

        stage = QStringLiteral("handing the job to the printer");
        debugPrint(QStringLiteral("[LocalPrinter] directPrintPdf start"));
        std::function<QByteArray()> document = [pdf] {
            debugPrint(QStringLiteral("[LocalPrinter] onLayout → handing %1 bytes").arg(pdf.size()));
            return pdf;
        };
        auto printing = printers.printPdf(printer.id, QStringLiteral("CORVANE ") + serial, format, document);
        const PrintSubmission submission = co_await printing;
        debugPrint(QStringLiteral("[LocalPrinter] directPrintPdf done in %1 ms, success=%2")
                       .arg(stopwatch.elapsed())
                       .arg(flag(submission.accepted)));
        if (!submission.accepted) {
            if (!submission.reason.isEmpty())
                debugPrint(QStringLiteral("[LocalPrinter] %1 refused the job: %2").arg(printer.name, submission.reason));
            co_return CommandResults::printerError(serial, QStringLiteral("Print job rejected by printer"));
        }
        debugPrint(QStringLiteral("[LocalPrinter] Printed to %1").arg(printer.name));
        co_return CommandResults::localOk(serial, QVariantList());
    } catch (const PrintFailure &error) {
        failure = error;
    } catch (const std::exception &error) {
        failure = PrintFailure{QString::fromStdString(error.what()), stage};
    }

    // C++ exceptions carry no stack; the step that failed stands in for the trace.
    debugPrint(QStringLiteral("[LocalPrinter] Error after %1 ms: %2\n    while %3")
                   .arg(stopwatch.elapsed())
                   .arg(failure->text, failure->stage));
    co_return CommandResults::printerError(serial, failure->text);
}
