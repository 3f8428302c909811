#pragma once

#include "platform/PrinterService.h"
#include "platform/QtPdfPrinter.h"

// Windows printers. The list comes from PowerShell (`Get-CimInstance Win32_Printer` as JSON); a
// printer's name is also its identifier there. Windows has no print path that takes a PDF as it
// is, so documents are drawn on the printer through Qt PDF (QtPdfPrinter), with the page size and
// margins of the format. Built on every OS (it runs a command and Qt's printing) so both are
// tested everywhere.
class WindowsPrinterService : public PrinterService
{
public:
    // Without a maker, jobs go to the Windows printer of the name.
    explicit WindowsPrinterService(QtPdfPrinter::PrinterMaker makePrinter = {}) : printing(std::move(makePrinter)) {}

    QCoro::Task<QList<OsPrinter>> listPrinters() override;
    QCoro::Task<PrintSubmission> printPdf(QString printerId, QString jobName, PageFormat format,
                                          std::function<QByteArray()> document) override;

    // Reads PowerShell's JSON: one object, an array of objects, or nothing (no printers).
    static QList<OsPrinter> parseListing(const QByteArray &json);

private:
    QtPdfPrinter printing;
};
