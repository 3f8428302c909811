#pragma once

#include "platform/PrinterService.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <chrono>

// Test double of the OS printers: a fixed list, recorded jobs, and switches for the failures.
class FakePrinterService : public PrinterService
{
public:
    struct Job
    {
        QString printerId;
        QString jobName;
        PageFormat format;
        QByteArray document;
    };

    QList<OsPrinter> printers;
    QString listError;   // not empty: listPrinters throws it
    QString printError;  // not empty: printPdf throws it
    bool accepts = true; // false: the printer refuses jobs
    std::chrono::milliseconds listDelay{0}; // how long a listing takes (on the event loop)

    QList<Job> jobs;
    int listCalls = 0;
    int activeListings = 0;
    int mostActiveListings = 0; // the highest number of listings running at the same time

    QCoro::Task<QList<OsPrinter>> listPrinters() override
    {
        ++listCalls;
        ++activeListings;
        mostActiveListings = std::max(mostActiveListings, activeListings);
        if (listDelay.count() > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(listDelay);
            co_await timer;
        }
        --activeListings;
        if (!listError.isEmpty())
            throw PrinterError(listError);
        co_return QList<OsPrinter>(printers); // a copy: QCoro moves from a named non-const value
    }

    QCoro::Task<PrintSubmission> printPdf(QString printerId, QString jobName, PageFormat format,
                                          std::function<QByteArray()> document) override
    {
        if (!printError.isEmpty())
            throw PrinterError(printError);
        jobs.append({printerId, jobName, format, document()});
        co_return PrintSubmission{accepts, accepts ? QString() : QStringLiteral("not accepting jobs")};
    }
};
