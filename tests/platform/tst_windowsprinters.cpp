#include "AwaitTask.h"
#include "platform/windows/WindowsPrinterService.h"

#include <QFile>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QPainter>
#include <QPrinter>
#include <QTemporaryDir>
#include <QtTest>

// The Windows printer list comes from PowerShell; a stand-in put first on PATH plays it.
class TestWindowsPrinters : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void listing_data();
    void listing();
    void failingPowershell();
    void printsThroughQtPdf();

private:
    void writePowershell(const QByteArray &script);
    std::unique_ptr<QTemporaryDir> bin;
    QByteArray savedPath;
};

void TestWindowsPrinters::init()
{
    bin = std::make_unique<QTemporaryDir>();
    savedPath = qgetenv("PATH");
    qputenv("PATH", bin->path().toLocal8Bit() + ':' + savedPath);
}

void TestWindowsPrinters::cleanup()
{
    qputenv("PATH", savedPath);
    bin.reset();
}

void TestWindowsPrinters::writePowershell(const QByteArray &script)
{
    QFile file(bin->path() + QStringLiteral("/powershell"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + script);
    file.close();
    file.setPermissions(file.permissions() | QFile::ExeUser);
}

void TestWindowsPrinters::listing_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QList<OsPrinter>>("printers");

    QTest::newRow("several") << QByteArray(R"([{"Name":"Kitchen","Default":false,"WorkOffline":true},)"
                                           R"({"Name":"Office","Default":true,"WorkOffline":false}])")
                             << QList<OsPrinter>{{"Kitchen", "Kitchen", false, false}, {"Office", "Office", true, true}};
    QTest::newRow("one is an object, not a list")
        << QByteArray(R"({"Name":"Office","Default":true,"WorkOffline":false})")
        << QList<OsPrinter>{{"Office", "Office", true, true}};
    QTest::newRow("none") << QByteArray("") << QList<OsPrinter>{};
}

void TestWindowsPrinters::listing()
{
    QFETCH(QByteArray, output);
    QFETCH(QList<OsPrinter>, printers);
    // Answers only when asked for the printers as JSON.
    writePowershell("case \"$*\" in *Win32_Printer*ConvertTo-Json*) printf '%s' '" + output + "' ;; *) exit 3 ;; esac\n");
    WindowsPrinterService service;
    QCOMPARE(awaitTask(service.listPrinters()), printers);
}

void TestWindowsPrinters::failingPowershell()
{
    WindowsPrinterService service;
    writePowershell("echo 'Get-CimInstance : Access denied' >&2; exit 1\n");
    QVERIFY_THROWS_EXCEPTION(PrinterError, awaitTask(service.listPrinters()));
    writePowershell("echo '[{\"Name\":'\n");
    QVERIFY_THROWS_EXCEPTION(PrinterError, awaitTask(service.listPrinters()));
}

void TestWindowsPrinters::printsThroughQtPdf()
{
    QByteArray pdf;
    {
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QSizeF(226.77, 841.89), QPageSize::Point));
        QPainter painter(&writer);
        painter.drawText(QPointF(100, 100), QStringLiteral("Receipt"));
    }
    // A PDF file printer in place of the Windows printer.
    const QString output = bin->filePath(QStringLiteral("printed.pdf"));
    WindowsPrinterService service([output](const QString &) {
        auto printer = std::make_unique<QPrinter>();
        printer->setOutputFileName(output);
        return printer;
    });
    int handedOver = 0;
    const PrintSubmission submission = awaitTask(
        service.printPdf("Office", "CORVANE S1", PageFormat{226.77, 841.89, 0, 0, 0, 0}, [&] {
            ++handedOver;
            return pdf;
        }));
    QVERIFY2(submission.accepted, qPrintable(submission.reason));
    QCOMPARE(handedOver, 1);
    QPdfDocument printed;
    QCOMPARE(printed.load(output), QPdfDocument::Error::None);
    QCOMPARE(printed.pageCount(), 1);
    QCOMPARE(printed.pagePointSize(0).toSize(), QSize(227, 842));
}

QTEST_MAIN(TestWindowsPrinters)
#include "tst_windowsprinters.moc"
