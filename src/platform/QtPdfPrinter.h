#pragma once

#include "platform/PrinterService.h"

#include <functional>
#include <memory>

class QPrinter;

// Prints a PDF on an operating-system printer without a print system that takes PDF itself:
// Qt PDF renders each page and Qt's printing draws it on the printer, on the page of the given
// format, without a dialog. Pages are drawn as images of at most `maxDpi` dots per inch, scaled
// into the printable area of the page with their proportions kept.
class QtPdfPrinter
{
public:
    // Makes the printer a job goes to. It runs off the event loop, once per job.
    using PrinterMaker = std::function<std::unique_ptr<QPrinter>(const QString &printerId)>;

    static constexpr int maxDpi = 300;

    // Without a maker, jobs go to the system's printer of that name.
    explicit QtPdfPrinter(PrinterMaker makePrinter = {});

    // `document` is called once, on the calling thread, before the work leaves the event loop.
    // A document Qt PDF cannot read throws PrinterError; a printer that cannot be had or does not
    // take the job is a PrintSubmission with accepted == false and the reason.
    QCoro::Task<PrintSubmission> print(QString printerId, QString jobName, PageFormat format,
                                       std::function<QByteArray()> document);

    // The system's printer of that name, at its own resolution.
    static std::unique_ptr<QPrinter> namedPrinter(const QString &printerId);

private:
    PrinterMaker makePrinter;
};
