#include "platform/linux/CupsPrinterService.h"

#include "platform/OffLoop.h"

#include <cups/cups.h>


namespace {

QString lastCupsError()
{
    return QString::fromUtf8(cupsLastErrorString());
}

// The library keeps the scheduler's address and connection per thread, and off-loop calls run on
// kept threads: every call starts from the environment's scheduler (CUPS_SERVER) and a fresh
// connection, as a thread of its own would.
void freshConnection() { cupsSetServer(nullptr); }

// Blocking; runs off the event loop.
QList<OsPrinter> readQueues()
{
    freshConnection();
    static const char *const wanted[] = {"printer-name", "printer-info", "printer-type", "printer-state",
                                         "printer-is-accepting-jobs"};
    ipp_t *request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(std::size(wanted)), nullptr, wanted);
    ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"); // frees the request
    const ipp_status_t status = cupsLastError();
    if (status == IPP_STATUS_ERROR_NOT_FOUND) { // a scheduler without queues answers this way
        ippDelete(response);
        return {};
    }
    if (!response || status > IPP_STATUS_OK_CONFLICTING) {
        const QString error = lastCupsError();
        ippDelete(response);
        throw PrinterError(error.isEmpty() ? QStringLiteral("CUPS did not answer") : error);
    }

    QList<OsPrinter> printers;
    OsPrinter current;
    bool accepting = true;
    bool stopped = false;
    auto finish = [&] {
        if (!current.id.isEmpty()) {
            if (current.name.isEmpty())
                current.name = current.id;
            current.available = accepting && !stopped;
            printers.append(current);
        }
        current = OsPrinter();
        accepting = true;
        stopped = false;
    };
    for (ipp_attribute_t *attr = ippFirstAttribute(response); attr; attr = ippNextAttribute(response)) {
        const char *name = ippGetName(attr);
        if (!name) { // separator between two printers
            finish();
            continue;
        }
        if (ippGetGroupTag(attr) != IPP_TAG_PRINTER)
            continue;
        const QByteArray key(name);
        if (key == "printer-name")
            current.id = QString::fromUtf8(ippGetString(attr, 0, nullptr));
        else if (key == "printer-info")
            current.name = QString::fromUtf8(ippGetString(attr, 0, nullptr));
        else if (key == "printer-type")
            current.isDefault = (ippGetInteger(attr, 0) & CUPS_PRINTER_DEFAULT) != 0;
        else if (key == "printer-state")
            stopped = ippGetInteger(attr, 0) == IPP_PSTATE_STOPPED;
        else if (key == "printer-is-accepting-jobs")
            accepting = ippGetBoolean(attr, 0) != 0;
    }
    finish();
    ippDelete(response);
    return printers;
}

// The scheduler answered and said no (not accepting jobs, bad request, no such queue), as opposed
// to not being reachable or failing inside the client library, which CUPS reports as
// service-unavailable or internal-error and its own 0x1000 codes.
bool isRefusal(ipp_status_t status)
{
    return status >= IPP_STATUS_ERROR_BAD_REQUEST && status < IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED
           && status != IPP_STATUS_ERROR_INTERNAL && status != IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
}

PrintSubmission submit(const QByteArray &printerId, const QByteArray &jobName,
                       const QList<QPair<QByteArray, QByteArray>> &options, const QByteArray &pdf)
{
    freshConnection();
    int optionCount = 0;
    cups_option_t *cupsOptions = nullptr;
    for (const auto &[name, value] : options)
        optionCount = cupsAddOption(name.constData(), value.constData(), optionCount, &cupsOptions);

    auto failed = [&](int jobId) -> PrintSubmission {
        const ipp_status_t status = cupsLastError();
        const QString reason = lastCupsError();
        if (jobId > 0)
            cupsCancelJob2(CUPS_HTTP_DEFAULT, printerId.constData(), jobId, 0);
        cupsFreeOptions(optionCount, cupsOptions);
        if (isRefusal(status))
            return {false, reason};
        throw PrinterError(reason.isEmpty() ? QStringLiteral("CUPS did not answer") : reason);
    };

    const int jobId = cupsCreateJob(CUPS_HTTP_DEFAULT, printerId.constData(), jobName.constData(), optionCount,
                                    cupsOptions);
    if (jobId <= 0)
        return failed(0);
    http_status_t http = cupsStartDocument(CUPS_HTTP_DEFAULT, printerId.constData(), jobId, jobName.constData(),
                                           CUPS_FORMAT_PDF, 1);
    if (http == HTTP_STATUS_CONTINUE)
        http = cupsWriteRequestData(CUPS_HTTP_DEFAULT, pdf.constData(), size_t(pdf.size()));
    if (http != HTTP_STATUS_CONTINUE) {
        cupsFinishDocument(CUPS_HTTP_DEFAULT, printerId.constData()); // collects the server's answer
        return failed(jobId);
    }
    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, printerId.constData()) > IPP_STATUS_OK_CONFLICTING)
        return failed(jobId);
    cupsFreeOptions(optionCount, cupsOptions);
    return {true, QString()};
}

} // namespace

QList<QPair<QByteArray, QByteArray>> CupsPrinterService::jobOptions(const PageFormat &format)
{
    QList<QPair<QByteArray, QByteArray>> options;
    // The nearest standard size within the library's tolerance, else a self-describing custom name.
    if (pwg_media_t *media = pwgMediaForSize(PWG_FROM_POINTS(format.width), PWG_FROM_POINTS(format.height)))
        options.append({"media", QByteArray(media->pwg)});
    const QPair<const char *, double> margins[] = {{"page-left", format.marginLeft},
                                                    {"page-right", format.marginRight},
                                                    {"page-top", format.marginTop},
                                                    {"page-bottom", format.marginBottom}};
    for (const auto &[name, points] : margins)
        if (points > 0)
            options.append({name, QByteArray::number(qRound(points))});
    return options;
}

QCoro::Task<QList<OsPrinter>> CupsPrinterService::listPrinters()
{
    auto listing = runOffLoop<QList<OsPrinter>>(&readQueues);
    co_return co_await listing;
}

QCoro::Task<PrintSubmission> CupsPrinterService::printPdf(QString printerId, QString jobName, PageFormat format,
                                                          std::function<QByteArray()> document)
{
    const QByteArray pdf = document();
    const auto options = jobOptions(format);
    std::function<PrintSubmission()> work = [id = printerId.toUtf8(), name = jobName.toUtf8(), options, pdf] {
        return submit(id, name, options, pdf);
    };
    auto submitting = runOffLoop<PrintSubmission>(std::move(work));
    co_return co_await submitting;
}
