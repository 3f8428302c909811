#pragma once

#include "platform/PrinterService.h"

// Windows printers. The list comes from PowerShell (`Get-CimInstance Win32_Printer` as JSON); a
// printer's name is also its identifier there. Handing a PDF to a printer without a dialog needs a
// PDF renderer that Windows does not offer on its own, so printPdf reports that it cannot print.
class WindowsPrinterService : public PrinterService
{
public:
    QCoro::Task<QList<OsPrinter>> listPrinters() override;
    QCoro::Task<PrintSubmission> printPdf(QString printerId, QString jobName, PageFormat format,
                                          std::function<QByteArray()> document) override;

    // Reads PowerShell's JSON: one object, an array of objects, or nothing (no printers).
    static QList<OsPrinter> parseListing(const QByteArray &json);
};
