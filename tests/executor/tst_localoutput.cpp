#include "AwaitTask.h"
#include "ConsoleCapture.h"
#include "executor/AskFields.h"
#include "links/DeviceLinks.h"
#include "executor/LocalCommandRunner.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakePrinterService.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

class FakeBluetooth : public CommandLinks
{
public:
    bool routes(const DeviceRecord &) const override { return true; }
    std::optional<DeviceLink> linkFor(const QString &serial, const DeviceRecord &, bool) override
    {
        if (!connected.contains(serial))
            return std::nullopt;
        return DeviceLink{&stream, [this, serial](const QByteArray &bytes) { written.append({serial, bytes}); }};
    }
    QString notConnectedLine(const DeviceRecord &) const override { return QStringLiteral("[Executor] BT not connected for %1"); }

    ReplyStream stream;

    QSet<QString> connected;
    QList<QPair<QString, QByteArray>> written;
};

QByteArray pdfWith(const QByteArray &mediaBox)
{
    return "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type /Pages /Kids[3 0 R] /Count 1>>endobj\n"
           "3 0 obj<</Type/Page/Parent 2 0 R"
           + mediaBox + ">>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
}

QString b64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

QString status(const CommandResult &result)
{
    return result.value(QStringLiteral("status")).toString();
}

} // namespace

class TestLocalOutput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pageFormatFromPdf_data();
    void pageFormatFromPdf();
    void pageCount_data();
    void pageCount();
    void printPdf_data();
    void printPdf();
    void printToPrinterChecksItsInput_data();
    void printToPrinterChecksItsInput();
    void copyToLocalPath_data();
    void copyToLocalPath();
    void copyToUsb();
    void directBluetooth();
    void wrongTypedData();
    void runnerGoneWhilePrinting();
};

void TestLocalOutput::pageFormatFromPdf_data()
{
    QTest::addColumn<QByteArray>("pdf");
    QTest::addColumn<double>("width"); // 0: no format
    QTest::addColumn<double>("height");

    QTest::newRow("80 x 297 mm roll") << pdfWith("/MediaBox [0 0 226.77 841.89]") << 226.77 << 841.89;
    QTest::newRow("no blanks, offset origin") << pdfWith("/MediaBox[10 20 622 812]") << 612.0 << 792.0;
    QTest::newRow("reversed corners") << pdfWith("/MediaBox [595 842 0 0]") << 595.0 << 842.0;
    QTest::newRow("line breaks inside") << pdfWith("/MediaBox [\n0 0\n420 595\n]") << 420.0 << 595.0;
    QTest::newRow("three numbers") << pdfWith("/MediaBox [0 0 226.77]") << 0.0 << 0.0;
    QTest::newRow("five numbers") << pdfWith("/MediaBox [0 0 226.77 841.89 5]") << 0.0 << 0.0;
    QTest::newRow("narrower than a point") << pdfWith("/MediaBox [0 0 0.5 841.89]") << 0.0 << 0.0;
    QTest::newRow("not a number") << pdfWith("/MediaBox [0 0 1.2.3 841.89]") << 0.0 << 0.0;
    QTest::newRow("no media box") << pdfWith("") << 0.0 << 0.0;
}

void TestLocalOutput::pageFormatFromPdf()
{
    QFETCH(QByteArray, pdf);
    QFETCH(double, width);
    QFETCH(double, height);
    const auto format = LocalPrinterService::pageFormatFromPdf(pdf);
    QCOMPARE(format.has_value(), width > 0);
    if (format)
        QCOMPARE(*format, (PageFormat{width, height, 0, 0, 0, 0}));
}

void TestLocalOutput::pageCount_data()
{
    QTest::addColumn<QByteArray>("pdf");
    QTest::addColumn<int>("count"); // -1: none

    QTest::newRow("type before count") << QByteArray("<</Type /Pages /Kids [3 0 R 4 0 R] /Count 2>>") << 2;
    QTest::newRow("count before type") << QByteArray("<</Count 12 /Kids [] /Type/Pages>>") << 12;
    QTest::newRow("a page is not the page tree") << QByteArray("<</Type /Page /Count 3>>") << -1;
    QTest::newRow("count in another dictionary") << QByteArray("<</Type /Pages>> <</Count 4>>") << -1;
}

void TestLocalOutput::pageCount()
{
    QFETCH(QByteArray, pdf);
    QFETCH(int, count);
    const auto pages = LocalPrinterService::pageCount(pdf);
    QCOMPARE(pages.value_or(-1), count);
}

void TestLocalOutput::printPdf_data()
{
    QTest::addColumn<QString>("printerName");
    QTest::addColumn<QByteArray>("pdf");
    QTest::addColumn<bool>("accepts");
    QTest::addColumn<QString>("listError");
    QTest::addColumn<QString>("message"); // "ok" for success
    QTest::addColumn<QStringList>("lines"); // each must be logged

    const QString printers = QStringLiteral("[LocalPrinter] OS printers (2): Office Laser [office_q], Label [label_q]");
    const QByteArray roll = pdfWith("/MediaBox [0 0 226.77 841.89]");
    QTest::newRow("by display name, page from the document")
        << "Label" << roll << true << QString() << "ok"
        << QStringList{"[LocalPrinter] S1 → \"Label\", " + QString::number(roll.size()) + " bytes, pages=1", printers,
                       "[LocalPrinter] matched Label [label_q] default=false available=true",
                       "[LocalPrinter] page 80×297 mm (226.77×841.89 pt)", "[LocalPrinter] directPrintPdf start",
                       "[LocalPrinter] onLayout → handing " + QString::number(roll.size()) + " bytes",
                       "[LocalPrinter] Printed to Label"};
    QTest::newRow("by identifier, A4 fallback")
        << "office_q" << pdfWith("") << true << QString() << "ok"
        << QStringList{"[LocalPrinter] matched Office Laser [office_q] default=true available=true",
                       "[LocalPrinter] no /MediaBox found, falling back to A4"};
    QTest::newRow("not found")
        << "Kitchen" << roll << true << QString() << "Exception: Printer \"Kitchen\" not found"
        << QStringList{printers, "[LocalPrinter] Error after"};
    QTest::newRow("names match exactly") << "label" << roll << true << QString()
                                         << "Exception: Printer \"label\" not found" << QStringList{printers};
    QTest::newRow("refused") << "Label" << roll << false << QString() << "Print job rejected by printer"
                             << QStringList{"success=false", "[LocalPrinter] Label refused the job: not accepting jobs"};
    QTest::newRow("printing system down")
        << "Label" << roll << true << "Connection refused" << "Connection refused"
        << QStringList{"[LocalPrinter] Error after", "Connection refused\n    while listing the printers"};
}

void TestLocalOutput::printPdf()
{
    QFETCH(QString, printerName);
    QFETCH(QByteArray, pdf);
    QFETCH(bool, accepts);
    QFETCH(QString, listError);
    QFETCH(QString, message);
    QFETCH(QStringList, lines);

    FakePrinterService fake;
    fake.printers = {{"office_q", "Office Laser", true, true}, {"label_q", "Label", false, true}};
    fake.accepts = accepts;
    fake.listError = listError;
    ScopedSeam<PrinterService> seam(&fake);
    LocalCommandRunner runner;
    ConsoleCapture console;

    const Ask ask{{"command", "printToPrinter"}, {"data", b64(pdf)}};
    const DeviceRecord device{{"raw_path", " " + printerName + " "}, {"raw_name", "Shop printer"}};
    const CommandResult result = awaitTask(runner._printToLocalPrinter("S1", device, ask));

    QCOMPARE(status(result), message == QLatin1String("ok") ? QStringLiteral("OK") : QStringLiteral("ERROR"));
    QCOMPARE(result.value("message").toString(), message);
    QCOMPARE(result.value("answer").toList(), QVariantList());
    QVERIFY(!result.contains("vendor"));
    for (const QString &line : lines)
        QVERIFY2(console.contains(line), qPrintable(line + " not in:\n" + console.lines.join('\n')));

    if (message == QLatin1String("ok") || message == QLatin1String("Print job rejected by printer")) {
        QCOMPARE(fake.jobs.size(), 1);
        const FakePrinterService::Job &job = fake.jobs.first();
        QCOMPARE(job.printerId, printerName == QLatin1String("Label") ? QStringLiteral("label_q") : QStringLiteral("office_q"));
        QCOMPARE(job.jobName, QStringLiteral("CORVANE S1"));
        QCOMPARE(job.document, pdf);
        const auto fromDocument = LocalPrinterService::pageFormatFromPdf(pdf);
        QCOMPARE(job.format, fromDocument ? *fromDocument : PageFormat::a4());
    } else {
        QVERIFY(fake.jobs.isEmpty());
    }
}

void TestLocalOutput::printToPrinterChecksItsInput_data()
{
    QTest::addColumn<QString>("printer");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("line"); // empty: only the opening line

    QTest::newRow("no printer") << "  " << b64("%PDF") << "[Executor] Local printer: raw_path is empty for S1";
    QTest::newRow("no data") << "Label" << "" << "";
    QTest::newRow("not base64") << "Label" << "%%%" << "[Executor] Local printer: base64 decode failed: ";
}

void TestLocalOutput::printToPrinterChecksItsInput()
{
    QFETCH(QString, printer);
    QFETCH(QString, data);
    QFETCH(QString, line);
    FakePrinterService fake;
    fake.printers = {{"label_q", "Label", false, true}};
    ScopedSeam<PrinterService> seam(&fake);
    LocalCommandRunner runner;
    ConsoleCapture console;

    const CommandResult result = awaitTask(
        runner._printToLocalPrinter("S1", {{"raw_path", printer}, {"raw_name", "Till"}}, {{"data", data}}));
    QCOMPARE(status(result), QStringLiteral("ERROR"));
    QCOMPARE(result.value("answer").toString(), QStringLiteral("{}"));
    QCOMPARE(result.value("message").toString(), QStringLiteral("ok"));
    QCOMPARE(result.value("vendor").toString(), QString());
    QCOMPARE(console.lines.value(0), QStringLiteral("[Executor] printToPrinter S1 → local printer \"%1\" (Till), data=%2 chars")
                                          .arg(printer.trimmed(), QString::number(data.size())));
    QCOMPARE(console.lines.size(), line.isEmpty() ? 1 : 2);
    if (!line.isEmpty())
        QVERIFY(console.lines.at(1).startsWith(line));
    QCOMPARE(fake.listCalls, 0);
}

void TestLocalOutput::copyToLocalPath_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("written"); // relative to the folder; empty: refused
    QTest::addColumn<QString>("line");

    QTest::newRow("new file") << " out.txt " << b64("payload") << "out.txt" << "[Executor] copyToLocalPath: wrote 7b → {dir}/out.txt";
    QTest::newRow("replaces, in a subfolder") << "sub/old.txt" << b64("payload") << "sub/old.txt"
                                               << "[Executor] copyToLocalPath: wrote 7b → {dir}/sub/old.txt";
    QTest::newRow("escaping") << "../x.txt" << b64("payload") << "" << "[Executor] copyToLocalPath: \"../x.txt\" escapes {dir}";
    QTest::newRow("missing subfolder") << "nosub/x.txt" << b64("payload") << ""
                                       << "[Executor] copyToLocalPath: \"nosub/x.txt\" escapes {dir}";
    QTest::newRow("dangling link to outside") << "dangling" << b64("payload") << ""
                                              << "[Executor] copyToLocalPath: \"dangling\" escapes {dir}";
    QTest::newRow("onto a folder") << "sub" << b64("payload") << "" << "[Executor] copyToLocalPath: write failed: ";
    QTest::newRow("no name") << " " << b64("payload") << "" << "[Executor] copyToLocalPath: file_name missing";
    QTest::newRow("no data") << "out.txt" << "" << "" << "";
    QTest::newRow("not base64") << "out.txt" << "@@" << "" << "[Executor] copyToLocalPath: base64 decode failed: ";
}

void TestLocalOutput::copyToLocalPath()
{
    QFETCH(QString, fileName);
    QFETCH(QString, data);
    QFETCH(QString, written);
    QFETCH(QString, line);
    QTemporaryDir dir;
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    const QString folder = root + QStringLiteral("/target");
    QDir().mkpath(folder + QStringLiteral("/sub"));
    QFile old(folder + QStringLiteral("/sub/old.txt"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("a much longer previous content");
    old.close();
    QVERIFY(QFile::link(root + QStringLiteral("/created-outside.txt"), folder + QStringLiteral("/dangling")));
    line.replace(QStringLiteral("{dir}"), folder);

    LocalCommandRunner runner;
    ConsoleCapture console;
    const CommandResult result =
        awaitTask(runner._copyToLocalPath("S1", {{"raw_path", folder}}, {{"file_name", fileName}, {"data", data}}));

    if (written.isEmpty()) {
        QCOMPARE(status(result), QStringLiteral("ERROR"));
        QCOMPARE(result.value("answer").toString(), QStringLiteral("{}"));
        QCOMPARE(result.value("vendor").toString(), QString());
        QCOMPARE(console.lines.size(), line.isEmpty() ? 0 : 1);
    } else {
        QCOMPARE(status(result), QStringLiteral("OK"));
        QCOMPARE(result.value("answer").toString(), QStringLiteral("OK"));
        QVERIFY(!result.contains("vendor"));
        QFile file(folder + QLatin1Char('/') + written);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("payload"));
    }
    if (!line.isEmpty())
        QVERIFY2(console.lines.value(0).startsWith(line), qPrintable(console.lines.join('\n')));
    QVERIFY(!QFile::exists(root + QStringLiteral("/x.txt")));
    QVERIFY(!QFile::exists(root + QStringLiteral("/created-outside.txt")));
}

void TestLocalOutput::copyToUsb()
{
    QTemporaryDir dir;
    const QString target = dir.path() + QStringLiteral("/stick/label.prn");
    const DeviceRecord device{{"name", "Label stick"}, {"raw_path", target}, {"vendor", "Datecs"},
                              {"device_type", "serial"}};
    LocalCommandRunner runner;
    ConsoleCapture console;

    // The drive is not plugged in: its folder is not there.
    CommandResult result = awaitTask(runner._copyToUsb("S1", device, {{"command", "copyToUsb"}, {"data", b64("RAW")}}));
    QCOMPARE(status(result), QStringLiteral("ERROR"));
    QCOMPARE(result.value("answer").toString(), QStringLiteral("{}"));
    QCOMPARE(result.value("vendor").toString(), QStringLiteral("datecs"));
    QVERIFY(console.contains("[Executor] [copyToUsb] write to device ERROR: "));

    QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/stick")));
    console.lines.clear();
    result = awaitTask(runner._copyToUsb("S1", device, {{"command", "copyToUsb"}, {"data", b64("RAW\x01")}}));
    QCOMPARE(status(result), QStringLiteral("OK"));
    QCOMPARE(result.value("answer").toString(), QStringLiteral("OK"));
    QCOMPARE(result.value("vendor").toString(), QStringLiteral("datecs"));
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("RAW\x01"));
    QCOMPARE(console.lines,
             (QStringList{"[Executor] [copyToUsb] START device=\"Label stick\" raw_path=\"" + target
                              + "\" args={\"command\":\"copyToUsb\"}",
                          "[Executor] [copyToUsb] stream length=8 (base64)",
                          "[Executor] [copyToUsb] decoded buffer size=4 bytes",
                          "[Executor] [copyToUsb] writing 4 bytes directly to \"" + target + "\"",
                          "[Executor] [copyToUsb] SUCCESS - written to device"}));

    result = awaitTask(runner._copyToUsb("S1", {{"raw_path", target}, {"vendor", "Tremol"}}, {{"data", "!!"}}));
    QCOMPARE(result.value("vendor").toString(), QStringLiteral("tremol"));
    QVERIFY(console.contains("[Executor] [copyToUsb] base64 decode ERROR: "));
}

void TestLocalOutput::directBluetooth()
{
    const Ask ask{{"command", "copyToUsb"}, {"data", " UkFX\n"}};
    ConsoleCapture console;

    LocalCommandRunner withoutLinks;
    CommandResult result = awaitTask(withoutLinks._directBtPrint("B1", {}, ask));
    QCOMPARE(status(result), QStringLiteral("ERROR"));
    QCOMPARE(result.value("vendor").toString(), QStringLiteral("direct"));
    QCOMPARE(console.lines, QStringList{"[Executor] Direct BT not connected for B1"});

    FakeBluetooth bluetooth;
    LocalCommandRunner runner(&bluetooth);
    result = awaitTask(runner._directBtPrint("B1", {}, ask));
    QCOMPARE(status(result), QStringLiteral("ERROR"));
    QVERIFY(bluetooth.written.isEmpty());

    bluetooth.connected.insert("B1");
    console.lines.clear();
    result = awaitTask(runner._directBtPrint("B1", {}, ask));
    QCOMPARE(status(result), QStringLiteral("OK"));
    QCOMPARE(result.value("answer").toString(), QStringLiteral("ok"));
    QCOMPARE(result.value("vendor").toString(), QStringLiteral("direct"));
    QCOMPARE(bluetooth.written, (QList<QPair<QString, QByteArray>>{{"B1", "RAW"}}));
    QCOMPARE(console.lines, QStringList{"[Executor] Direct BT → B1 3b raw"});

    result = awaitTask(runner._directBtPrint("B1", {}, {{"data", "*"}}));
    QCOMPARE(status(result), QStringLiteral("ERROR"));
    QCOMPARE(bluetooth.written.size(), 1);
}

void TestLocalOutput::wrongTypedData()
{
    FakeBluetooth bluetooth;
    bluetooth.connected.insert("B1");
    LocalCommandRunner runner(&bluetooth);
    const Ask numeric{{"data", 42}, {"file_name", "x.txt"}};
    const DeviceRecord device{{"raw_path", QDir::tempPath()}};
    QVERIFY_THROWS_EXCEPTION(AskError, awaitTask(runner._printToLocalPrinter("S1", device, numeric)));
    QVERIFY_THROWS_EXCEPTION(AskError, awaitTask(runner._copyToLocalPath("S1", device, numeric)));
    QVERIFY_THROWS_EXCEPTION(AskError, awaitTask(runner._copyToUsb("S1", device, numeric)));
    QVERIFY_THROWS_EXCEPTION(AskError, awaitTask(runner._directBtPrint("B1", device, numeric)));
    QVERIFY(bluetooth.written.isEmpty());
}

void TestLocalOutput::runnerGoneWhilePrinting()
{
    FakePrinterService fake;
    fake.printers = {{"label_q", "Label", false, true}};
    fake.listDelay = std::chrono::milliseconds(30);
    ScopedSeam<PrinterService> seam(&fake);
    auto runner = std::make_unique<LocalCommandRunner>();
    auto printing = runner->_printToLocalPrinter("S1", {{"raw_path", "Label"}}, {{"data", b64(pdfWith(""))}});
    runner.reset();
    const CommandResult result = awaitTask(std::move(printing));
    QCOMPARE(status(result), QStringLiteral("OK"));
    QCOMPARE(fake.jobs.size(), 1);
}

QTEST_GUILESS_MAIN(TestLocalOutput)
#include "tst_localoutput.moc"
