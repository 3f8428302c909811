#include "AwaitTask.h"
#include "platform/QtPdfPrinter.h"

#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QPrinter>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(PageFormat)

// Direct PDF printing through Qt PDF, with a PDF file printer standing in for the printer: the
// file it writes is read back for its pages, their size and where the drawing landed.
class TestQtPdfPrinter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void printsOnPageOfFormat_data();
    void printsOnPageOfFormat();
    void unreadableDocumentFails();
    void printerThatCannotStartRefuses();

private:
    // Pages of `size` points, each filled black, so the ink shows where a page was drawn.
    static QByteArray blackPages(QSizeF size, int pages);
    QtPdfPrinter::PrinterMaker toFile(const QString &path);

    std::unique_ptr<QTemporaryDir> dir;
    QStringList makersCalledFor;
};

void TestQtPdfPrinter::init()
{
    dir = std::make_unique<QTemporaryDir>();
    makersCalledFor.clear();
}

QByteArray TestQtPdfPrinter::blackPages(QSizeF size, int pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(size, QPageSize::Point));
    writer.setPageMargins(QMarginsF());
    QPainter painter(&writer);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        painter.fillRect(QRect(QPoint(0, 0), QSize(writer.width(), writer.height())), Qt::black);
    }
    painter.end();
    return bytes;
}

QtPdfPrinter::PrinterMaker TestQtPdfPrinter::toFile(const QString &path)
{
    return [this, path](const QString &printerId) {
        makersCalledFor.append(printerId); // off the loop, but read only after the task ended
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(path);
        return printer;
    };
}

void TestQtPdfPrinter::printsOnPageOfFormat_data()
{
    QTest::addColumn<QSizeF>("documentPage");
    QTest::addColumn<int>("pages");
    QTest::addColumn<PageFormat>("format");
    QTest::addColumn<bool>("inkAtCorner"); // false: a margin keeps the corner white

    QTest::newRow("A4 with 2 cm margins, two pages") << QSizeF(595.28, 841.89) << 2 << PageFormat::a4() << false;
    QTest::newRow("80 × 297 mm receipt, the document's own size")
        << QSizeF(226.77, 841.89) << 1 << PageFormat{226.77, 841.89, 0, 0, 0, 0} << true;
    QTest::newRow("landscape A5") << QSizeF(595.28, 419.53) << 3 << PageFormat{595.28, 419.53, 0, 0, 0, 0} << true;
}

void TestQtPdfPrinter::printsOnPageOfFormat()
{
    QFETCH(QSizeF, documentPage);
    QFETCH(int, pages);
    QFETCH(PageFormat, format);
    QFETCH(bool, inkAtCorner);
    const QString output = dir->filePath(QStringLiteral("out.pdf"));
    QtPdfPrinter printing(toFile(output));
    int handedOver = 0;
    const QByteArray pdf = blackPages(documentPage, pages);
    const PrintSubmission submission = awaitTask(printing.print(QStringLiteral("Office"), QStringLiteral("CORVANE S1"),
                                                                format, [&] {
                                                                    ++handedOver;
                                                                    return pdf;
                                                                }));
    QVERIFY2(submission.accepted, qPrintable(submission.reason));
    QCOMPARE(handedOver, 1);
    QCOMPARE(makersCalledFor, QStringList{QStringLiteral("Office")});

    QPdfDocument printed;
    QCOMPARE(printed.load(output), QPdfDocument::Error::None);
    QCOMPARE(printed.pageCount(), pages);
    for (int page = 0; page < pages; ++page) {
        const QSizeF size = printed.pagePointSize(page);
        QVERIFY2(qAbs(size.width() - format.width) < 1 && qAbs(size.height() - format.height) < 1,
                 qPrintable(QStringLiteral("page %1 is %2 × %3 pt").arg(page).arg(size.width()).arg(size.height())));
        // Where nothing was drawn the page stays transparent.
        const QImage image = printed.render(page, (size * 0.5).toSize());
        auto inked = [&image](int x, int y) {
            const QRgb pixel = image.pixel(x, y);
            return qAlpha(pixel) > 128 && qGray(pixel) < 64;
        };
        // The middle is always drawn; the corner only where the page has no margin.
        QVERIFY(inked(image.width() / 2, image.height() / 2));
        QCOMPARE(inked(2, 2), inkAtCorner);
    }
}

void TestQtPdfPrinter::unreadableDocumentFails()
{
    const QString output = dir->filePath(QStringLiteral("out.pdf"));
    QtPdfPrinter printing(toFile(output));
    try {
        awaitTask(printing.print(QStringLiteral("Office"), QStringLiteral("CORVANE S1"), PageFormat::a4(),
                                 [] { return QByteArray("%PDF-1.4 nothing else"); }));
        QFAIL("an unreadable document was printed");
    } catch (const PrinterError &error) {
        QVERIFY2(error.text().startsWith(QLatin1String("The PDF cannot be read: ")), qPrintable(error.text()));
    }
    QVERIFY(!QFile::exists(output));
}

void TestQtPdfPrinter::printerThatCannotStartRefuses()
{
    // A file printer whose file cannot be made: the job never starts.
    QtPdfPrinter printing(toFile(dir->filePath(QStringLiteral("missing/folder/out.pdf"))));
    const PrintSubmission submission = awaitTask(printing.print(
        QStringLiteral("Office"), QStringLiteral("CORVANE S1"), PageFormat::a4(),
        [] { return blackPages(QSizeF(595.28, 841.89), 1); }));
    QVERIFY(!submission.accepted);
    QCOMPARE(submission.reason, QStringLiteral("the printer did not start the job"));
}

QTEST_MAIN(TestQtPdfPrinter)
#include "tst_qtpdfprinter.moc"
