#pragma once

#include "platform/PrinterService.h"

// Printers through the CUPS client library. The queues are read with a CUPS-Get-Printers request
// to the configured server (CUPS_SERVER, client.conf or the local scheduler) and never through
// network discovery, so listing does not send anything beyond that server. A job goes in as a PDF
// with the page size as a PWG media name ("iso_a4_210x297mm", "custom_80x297mm_80x297mm") and the
// margins as page-left/-right/-top/-bottom in points.
class CupsPrinterService : public PrinterService
{
public:
    QCoro::Task<QList<OsPrinter>> listPrinters() override;
    QCoro::Task<PrintSubmission> printPdf(QString printerId, QString jobName, PageFormat format,
                                          std::function<QByteArray()> document) override;

    // The job options for a page format, as name/value pairs in the order they are sent.
    static QList<QPair<QByteArray, QByteArray>> jobOptions(const PageFormat &format);
};
