#include "AwaitTask.h"
#include "ConsoleCapture.h"
#include "PrivateCupsd.h"
#include "executor/LocalPrinterService.h"
#include "platform/linux/CupsPrinterService.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <cups/cups.h>

namespace {

// Stands in for the printers behind the queues: takes whatever a job sends.
class PrinterPort : public QObject
{
    Q_OBJECT
public:
    PrinterPort()
    {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                auto *buffer = new QByteArray;
                connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer] { buffer->append(socket->readAll()); });
                connect(socket, &QTcpSocket::disconnected, this, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    received.append(*buffer);
                    delete buffer;
                    socket->deleteLater();
                });
            }
        });
    }
    quint16 port() const { return server.serverPort(); }
    QList<QByteArray> received;

private:
    QTcpServer server;
};

QByteArray pdfWith(const QByteArray &mediaBox)
{
    return "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
           "3 0 obj<</Type/Page/Parent 2 0 R"
           + mediaBox + ">>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
}

int latestJob(const char *queue)
{
    cups_job_t *jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ALL);
    int latest = 0;
    for (int i = 0; i < count; ++i)
        latest = std::max(latest, jobs[i].id);
    cupsFreeJobs(count, jobs);
    return latest;
}

// The job's attributes as the scheduler keeps them: texts and numbers by name.
QVariantMap jobAttributes(int jobId)
{
    ipp_t *request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const QByteArray uri = "ipp://localhost/jobs/" + QByteArray::number(jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    QVariantMap attributes;
    for (ipp_attribute_t *attr = ippFirstAttribute(response); attr; attr = ippNextAttribute(response)) {
        if (!ippGetName(attr))
            continue;
        const QString name = QString::fromUtf8(ippGetName(attr));
        switch (ippGetValueTag(attr)) {
        case IPP_TAG_INTEGER:
        case IPP_TAG_ENUM:
            attributes.insert(name, ippGetInteger(attr, 0));
            break;
        case IPP_TAG_KEYWORD:
        case IPP_TAG_NAME:
        case IPP_TAG_TEXT:
            attributes.insert(name, QString::fromUtf8(ippGetString(attr, 0, nullptr)));
            break;
        default:
            break;
        }
    }
    ippDelete(response);
    return attributes;
}

} // namespace

// Printing through a real CUPS scheduler started by the test.
class TestCupsPrinting : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void listsTheQueues();
    void printsWithThePageSize_data();
    void printsWithThePageSize();
    void refusingQueue();
    void schedulerNotReachable();

private:
    PrivateCupsd cupsd;
    PrinterPort port;
};

void TestCupsPrinting::initTestCase()
{
    const QString why = cupsd.start();
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("CUPS cannot run here: ") + why));
    QVERIFY(port.port() != 0);
    QCOMPARE(cupsd.addQueue("label_q", "Label", port.port()), QString());
    QCOMPARE(cupsd.addQueue("office_q", "Office Laser", port.port()), QString());
    QCOMPARE(cupsd.addQueue("stopped_q", "Stopped", port.port()), QString());
    QCOMPARE(cupsd.addQueue("refusing_q", "Refusing", port.port()), QString());
    QCOMPARE(cupsd.tool("lpadmin", {"-d", "office_q"}), QString());
    QCOMPARE(cupsd.tool("cupsdisable", {"stopped_q"}), QString());
    QCOMPARE(cupsd.tool("cupsreject", {"refusing_q"}), QString());
}

void TestCupsPrinting::listsTheQueues()
{
    CupsPrinterService service;
    QList<OsPrinter> printers = awaitTask(service.listPrinters());
    std::sort(printers.begin(), printers.end(), [](const OsPrinter &a, const OsPrinter &b) { return a.id < b.id; });
    const QList<OsPrinter> expected{{"label_q", "Label", false, true},
                                    {"office_q", "Office Laser", true, true},
                                    {"refusing_q", "Refusing", false, false},
                                    {"stopped_q", "Stopped", false, false}};
    QCOMPARE(printers, expected);
}

void TestCupsPrinting::printsWithThePageSize_data()
{
    QTest::addColumn<QString>("printer");
    QTest::addColumn<QByteArray>("queue");
    QTest::addColumn<QByteArray>("pdf");
    QTest::addColumn<QString>("media");
    QTest::addColumn<int>("margin"); // points on every side; 0: none given

    QTest::newRow("80 x 297 mm from the document, by display name")
        << "Label" << QByteArray("label_q") << pdfWith("/MediaBox [0 0 226.77 841.89]")
        << "custom_80x297mm_80x297mm" << 0;
    QTest::newRow("A4 with 2 cm margins, by identifier")
        << "office_q" << QByteArray("office_q") << pdfWith("/MediaBox [0 0 226.77]") << "iso_a4_210x297mm" << 57;
}

void TestCupsPrinting::printsWithThePageSize()
{
    QFETCH(QString, printer);
    QFETCH(QByteArray, queue);
    QFETCH(QByteArray, pdf);
    QFETCH(QString, media);
    QFETCH(int, margin);
    const qsizetype before = port.received.size();
    const int previousJob = latestJob(queue.constData());

    LocalPrinterService service;
    const CommandResult result = awaitTask(service.printPdf("S7", printer, pdf));
    QCOMPARE(result.value("status").toString(), QStringLiteral("OK"));

    QTRY_COMPARE_WITH_TIMEOUT(port.received.size(), before + 1, 20000);
    QCOMPARE(port.received.last(), pdf); // the document reached the printer unchanged

    const int job = latestJob(queue.constData());
    QVERIFY(job > previousJob);
    QTRY_COMPARE_WITH_TIMEOUT(jobAttributes(job).value("job-state").toInt(), int(IPP_JSTATE_COMPLETED), 20000);
    const QVariantMap attributes = jobAttributes(job);
    QCOMPARE(attributes.value("job-name").toString(), QStringLiteral("CORVANE S7"));
    QCOMPARE(attributes.value("media").toString(), media);
    for (const char *side : {"page-left", "page-right", "page-top", "page-bottom"}) {
        if (margin == 0)
            QVERIFY2(!attributes.contains(side), side);
        else
            QCOMPARE(attributes.value(side).toInt(), margin);
    }
}

void TestCupsPrinting::refusingQueue()
{
    ConsoleCapture console;
    LocalPrinterService service;
    const CommandResult result = awaitTask(service.printPdf("S7", "Refusing", pdfWith("/MediaBox [0 0 100 100]")));
    QCOMPARE(result.value("status").toString(), QStringLiteral("ERROR"));
    QCOMPARE(result.value("message").toString(), QStringLiteral("Print job rejected by printer"));
    QVERIFY(console.contains("[LocalPrinter] directPrintPdf done in "));
    QVERIFY(console.contains("[LocalPrinter] Refusing refused the job: "));
}

void TestCupsPrinting::schedulerNotReachable()
{
    const QByteArray real = qgetenv("CUPS_SERVER");
    qputenv("CUPS_SERVER", QByteArray(cupsd.socketPath().toLocal8Bit() + ".gone"));
    ConsoleCapture console;
    CupsPrinterService cups;
    QVERIFY_THROWS_EXCEPTION(PrinterError, awaitTask(cups.listPrinters()));
    LocalPrinterService service;
    const CommandResult result = awaitTask(service.printPdf("S7", "Label", pdfWith("")));
    qputenv("CUPS_SERVER", real);

    QCOMPARE(result.value("status").toString(), QStringLiteral("ERROR"));
    QVERIFY(!result.value("message").toString().isEmpty());
    QVERIFY(console.contains("[LocalPrinter] Error after "));
}

QTEST_GUILESS_MAIN(TestCupsPrinting)
#include "tst_cupsprinting.moc"
