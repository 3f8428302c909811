#include "AwaitTask.h"
#include "platform/windows/WindowsPrinterService.h"

#include <QFile>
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
    void printingIsRefusedPlainly();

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

void TestWindowsPrinters::printingIsRefusedPlainly()
{
    WindowsPrinterService service;
    bool handedOver = false;
    QVERIFY_THROWS_EXCEPTION(PrinterError, awaitTask(service.printPdf("Office", "CORVANE S1", PageFormat::a4(), [&] {
                                 handedOver = true;
                                 return QByteArray("%PDF");
                             })));
    QVERIFY(!handedOver);
}

QTEST_GUILESS_MAIN(TestWindowsPrinters)
#include "tst_windowsprinters.moc"
