#pragma once

#include "common/Records.h"
#include "platform/PrinterService.h"

#include <QCoro/QCoroTask>

#include <optional>

// Prints PDF documents from the service on a printer of the operating system, by its identifier or
// its display name, through the PrinterService of the platform. The page size comes from the
// document's first /MediaBox; without one the job goes out as A4 with 2 cm margins.
class LocalPrinterService
{
public:
    // Success: `answer` an empty list, status "OK". Failure: status "ERROR" with the reason as
    // `message` (a printer that is not there, a refused job, a printing system that cannot be
    // reached). Never throws. Holds nothing of `this` across its waits.
    QCoro::Task<CommandResult> printPdf(QString serial, QString printerName, QByteArray pdf);

    // The first /MediaBox of the document as a margin-less page, when it has four numbers and is
    // at least one point wide and high.
    static std::optional<PageFormat> pageFormatFromPdf(const QByteArray &pdf);
    // The /Count of the document's page tree, when it can be found without parsing the document.
    static std::optional<int> pageCount(const QByteArray &pdf);
    // Points as whole millimetres.
    static QString _mm(double points);
};
