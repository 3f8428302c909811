#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

// One printer of the operating system.
struct OsPrinter
{
    QString id;   // what jobs are addressed to (the queue name on CUPS)
    QString name; // what people see; the identifier when the system has no other name
    bool isDefault = false;
    bool available = true; // enabled and accepting jobs

    bool operator==(const OsPrinter &) const = default;
};

// A page in points (1/72 inch) with its four margins.
struct PageFormat
{
    double width = 0;
    double height = 0;
    double marginLeft = 0;
    double marginTop = 0;
    double marginRight = 0;
    double marginBottom = 0;

    // A4 with 2 cm on every side: what a document without a readable page size is printed on.
    static PageFormat a4()
    {
        const double cm2 = 56.69291338582677;
        return {595.275590551181, 841.8897637795275, cm2, cm2, cm2, cm2};
    }

    bool operator==(const PageFormat &) const = default;
};

// The printing system could not be asked at all (not running, unreachable, broken answer).
class PrinterError : public std::runtime_error
{
public:
    explicit PrinterError(const QString &text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

// What the printing system said about one submitted job.
struct PrintSubmission
{
    bool accepted = false;
    QString reason; // the system's words when it refused the job; may be empty
};

// The operating system's printers: listing them and handing a PDF to one of them without any
// dialog. Both calls may take a while (a remote print server, a large document), so they never
// block the event loop. Failures to reach the printing system throw PrinterError from the task;
// a printer that answers but refuses the job is a PrintSubmission with accepted == false.
class PrinterService
{
public:
    virtual ~PrinterService() = default;

    virtual QCoro::Task<QList<OsPrinter>> listPrinters() = 0;

    // Prints on printer `printerId`. `document` is called once, on the calling thread, right
    // before the bytes are handed over; they reach the printer unchanged, with the page size and
    // margins of `format` given to the job as options.
    virtual QCoro::Task<PrintSubmission> printPdf(QString printerId, QString jobName, PageFormat format,
                                                  std::function<QByteArray()> document) = 0;

    static std::unique_ptr<PrinterService> createNative();
};
