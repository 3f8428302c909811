#include "platform/QtPdfPrinter.h"

#include "platform/OffLoop.h"

#include <QBuffer>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPdfDocument>
#include <QPrinter>

#include <algorithm>

namespace {

// Landscape sizes are given to Qt as a portrait size turned, as printers expect.
QPageLayout layoutFor(const PageFormat &format)
{
    const bool landscape = format.width > format.height;
    const QSizeF portrait = landscape ? QSizeF(format.height, format.width) : QSizeF(format.width, format.height);
    return QPageLayout(QPageSize(portrait, QPageSize::Point), landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(format.marginLeft, format.marginTop, format.marginRight, format.marginBottom),
                       QPageLayout::Point);
}

void applyLayout(QPrinter &printer, const PageFormat &format)
{
    const QPageLayout layout = layoutFor(format);
    if (printer.setPageLayout(layout))
        return;
    // A printer whose smallest margins exceed the format's takes the size and keeps its own margins.
    printer.setPageSize(layout.pageSize());
    printer.setPageOrientation(layout.orientation());
    printer.setPageMargins(layout.margins(), QPageLayout::Point);
}

QString errorText(QPdfDocument::Error error)
{
    switch (error) {
    case QPdfDocument::Error::None:
        return QStringLiteral("no error");
    case QPdfDocument::Error::DataNotYetAvailable:
        return QStringLiteral("the document is incomplete");
    case QPdfDocument::Error::FileNotFound:
        return QStringLiteral("the document is missing");
    case QPdfDocument::Error::InvalidFileFormat:
        return QStringLiteral("not a PDF document");
    case QPdfDocument::Error::IncorrectPassword:
        return QStringLiteral("the document needs a password");
    case QPdfDocument::Error::UnsupportedSecurityScheme:
        return QStringLiteral("the document's encryption is not supported");
    case QPdfDocument::Error::Unknown:
        break;
    }
    return QStringLiteral("unknown error");
}

PrintSubmission render(const QByteArray &pdf, QPrinter &printer, const QString &jobName, const PageFormat &format)
{
    QBuffer source;
    source.setData(pdf);
    source.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&source);
    // The whole document is in memory, so loading ends before load() returns.
    if (document.status() != QPdfDocument::Status::Ready)
        throw PrinterError(QStringLiteral("The PDF cannot be read: %1").arg(errorText(document.error())));
    const int pages = document.pageCount();
    if (pages < 1)
        throw PrinterError(QStringLiteral("The PDF has no pages"));

    if (!printer.isValid())
        return {false, QStringLiteral("the printer is not known to the system")};
    printer.setDocName(jobName);
    printer.setFullPage(false);
    applyLayout(printer, format);

    QPainter painter;
    if (!painter.begin(&printer))
        return {false, QStringLiteral("the printer did not start the job")};
    const int dpi = std::min(printer.resolution(), QtPdfPrinter::maxDpi);
    // The painter's origin is the corner of the printable area, in the printer's device pixels.
    const QSizeF area = printer.pageRect(QPrinter::DevicePixel).size();
    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    for (int page = 0; page < pages; ++page) {
        if (page > 0 && !printer.newPage()) {
            painter.end();
            return {false, QStringLiteral("the printer did not take page %1").arg(page + 1)};
        }
        const QSizeF points = document.pagePointSize(page);
        if (points.isEmpty())
            continue;
        const QSizeF target = points.scaled(area, Qt::KeepAspectRatio);
        const QSize pixels = (points * dpi / 72.0).toSize().expandedTo(QSize(1, 1));
        const QImage rendered = document.render(page, pixels, options);
        if (rendered.isNull()) {
            painter.end();
            throw PrinterError(QStringLiteral("Page %1 of the PDF could not be drawn").arg(page + 1));
        }
        // Qt PDF leaves the paper transparent; printers want opaque pixels (and a converted
        // transparent pixel would be black).
        QImage image(rendered.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter(&image).drawImage(0, 0, rendered);
        const QPointF corner((area.width() - target.width()) / 2, 0);
        painter.drawImage(QRectF(corner, target), image);
    }
    if (!painter.end() || printer.printerState() == QPrinter::Error)
        return {false, QStringLiteral("the printer did not take the whole job")};
    return {true, QString()};
}

} // namespace

QtPdfPrinter::QtPdfPrinter(PrinterMaker makePrinter)
    : makePrinter(makePrinter ? std::move(makePrinter) : PrinterMaker(&QtPdfPrinter::namedPrinter))
{
}

std::unique_ptr<QPrinter> QtPdfPrinter::namedPrinter(const QString &printerId)
{
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setPrinterName(printerId);
    return printer;
}

QCoro::Task<PrintSubmission> QtPdfPrinter::print(QString printerId, QString jobName, PageFormat format,
                                                 std::function<QByteArray()> document)
{
    const QByteArray pdf = document();
    // Qt's printing may be used off the GUI thread; rendering and spooling a long document take a while.
    std::function<PrintSubmission()> work = [make = makePrinter, printerId, jobName, format, pdf] {
        const std::unique_ptr<QPrinter> printer = make(printerId);
        if (!printer)
            return PrintSubmission{false, QStringLiteral("the printer could not be opened")};
        return render(pdf, *printer, jobName, format);
    };
    auto printing = runOffLoop<PrintSubmission>(std::move(work));
    co_return co_await printing;
}
