#include "ConsoleCapture.h"
#include "ServiceEmulator.h"
#include "TempEnvironment.h"
#include "TestCertificates.h"
#include "edi/EdiFolderWatcher.h"
#include "server/EdiServiceLink.h"
#include "platform/fake/FakePlatform.h"
#include "server/SocketService.h"
#include "store/DatabaseService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using Reply = ServiceEmulator::Reply;

Q_DECLARE_METATYPE(ServiceEmulator::Reply)

// EDI files sent through the real server link to a TLS WebSocket service on loopback.
namespace {
void put(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

DeviceRecord ediDevice(const QString &root, const QString &bak)
{
    return DeviceRecord{{u"serial_id"_s, u"edi-1"_s},  {u"device_type"_s, u"edi"_s}, {u"is_active"_s, true},
                        {u"raw_name"_s, u"Shop EDI"_s}, {u"raw_path"_s, root},        {u"archive_path"_s, bak}};
}

SocketService::Timings fastTimings()
{
    SocketService::Timings t;
    t.pingInterval = 60s;
    t.loginTimeout = 5s;
    t.lostLinkReport = 100ms;
    t.backoffUnit = 5ms;
    t.requestTimeout = 5s;
    t.ediTimeout = 5s;
    return t;
}
} // namespace

class TestEdiService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void acceptedFileGoesAsEdiFrameAndIsArchived();
    void refusalThenAcceptanceClearsStoredErrors();
    void undecidedSendKeepsTheFile_data();
    void undecidedSendKeepsTheFile();
    void waitsWhileTheLinkIsDown();
    void outcomeMapping_data();
    void outcomeMapping();

private:
    void connectLink(const SocketService::Timings &timings = fastTimings());
    void pass() { QCoro::waitFor(watcher->refresh()); }

    QTemporaryDir certificateDir;
    std::optional<TestCertificates> certificates;
    std::unique_ptr<ServiceEmulator> service;
    // The machine's network state stays out of it: always online.
    FakeConnectivity connectivity;
    std::unique_ptr<ScopedSeam<Connectivity>> scopedConnectivity;
    std::unique_ptr<SocketService> link;
    std::unique_ptr<QTemporaryDir> folders;
    std::unique_ptr<EdiFolderWatcher> watcher;
    QString edi;
    QString bak;
    QDateTime now;
};

void TestEdiService::initTestCase()
{
    QString error;
    certificates = TestCertificates::create(certificateDir.path(), &error);
    QVERIFY2(certificates, qPrintable(error));
    qputenv("QUILLMARSH_CA_FILE", QFile::encodeName(certificates->caFile));
}

void TestEdiService::init()
{
    service = std::make_unique<ServiceEmulator>(certificates->serverConfiguration());
    QVERIFY2(service->listen(), qPrintable(service->errorString()));
    scopedConnectivity = std::make_unique<ScopedSeam<Connectivity>>(&connectivity);
    folders = std::make_unique<QTemporaryDir>();
    edi = folders->path() + u"/EDI"_s;
    bak = folders->path() + u"/Bak"_s;
    QDir().mkpath(edi);
    now = QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9));

    watcher = std::make_unique<EdiFolderWatcher>();
    watcher->setTimings(1h, 0ms);
    watcher->setClock([this] { return now; });
    // The owner's wiring of the two slots that reach the link.
    watcher->send = [this](const DeviceRecord &device, const QString &fileName, const QByteArray &bytes) {
        return EdiServiceLink::send(QPointer<SocketService>(link.get()), device, fileName, bytes);
    };
    watcher->isConnected = [this] { return link && link->isConnected(); };
}

void TestEdiService::cleanup()
{
    watcher.reset();
    if (link)
        link->dispose();
    link.reset();
    scopedConnectivity.reset();
    service.reset();
    folders.reset();
}

void TestEdiService::connectLink(const SocketService::Timings &timings)
{
    link = std::make_unique<SocketService>(service->domain(), u"shop"_s, u"secret"_s, timings);
    QCoro::waitFor(link->init());
    QTRY_VERIFY_WITH_TIMEOUT(link->isConnected(), 10000);
}

void TestEdiService::acceptedFileGoesAsEdiFrameAndIsArchived()
{
    connectLink();
    const QByteArray content = "<?xml version=\"1.0\"?><invoice number=\"17\"/>\n";
    put(edi + u"/2025/invoice.xml"_s, content);
    watcher->init({ediDevice(edi, bak)});
    pass();

    const QList<ServiceEmulator::Frame> sent = service->framesOf(u"edi"_s);
    QCOMPARE(sent.size(), 1);
    const QJsonObject data = sent[0].data();
    QCOMPARE(data.keys().size(), 5);
    QCOMPARE(data.value(u"serial"_s).toString(), u"edi-1"_s);
    QCOMPARE(data.value(u"name"_s).toString(), u"Shop EDI"_s);
    QCOMPARE(data.value(u"file_name"_s).toString(), u"invoice.xml"_s);
    QCOMPARE(data.value(u"size"_s).toInteger(), qint64(content.size()));
    QCOMPARE(QByteArray::fromBase64(data.value(u"data"_s).toString().toLatin1()), content);

    QCOMPARE(contentOf(bak + u"/2025/invoice.xml"_s), content);
    QVERIFY(!QFile::exists(edi + u"/2025/invoice.xml"_s));
    QCOMPARE(watcher->lastResults().value().value(u"edi-1"_s).message, u"sent"_s);
}

void TestEdiService::refusalThenAcceptanceClearsStoredErrors()
{
    TempEnvironment environment;
    const DatabaseService store;
    const auto closeStore = qScopeGuard([] { DatabaseService::closeSharedConnection(); });
    // The owner's wiring of the two failure slots into the error table.
    watcher->onError = [&store](const EdiError &e) {
        store.insertEdiError(e.at, e.attempts, e.deviceName.value_or(QString()), e.file, e.path, e.message, e.refused,
                             e.serial);
    };
    watcher->onResolved = [&store](const QString &serial, const QString &path) { store.deleteEdiErrorsOf(serial, path); };

    bool refuse = true;
    service->onRequest = [&refuse](const ServiceEmulator::Frame &request) {
        if (request.event() == u"edi"_s && refuse)
            return ServiceEmulator::refuse(u"Unknown supplier"_s);
        return ServiceEmulator::accept(QJsonObject{{u"stored"_s, true}});
    };
    connectLink();
    ConsoleCapture console;
    const QString file = edi + u"/order.xml"_s;
    put(file, "<order/>");
    put(edi + u"/other.xml"_s, "<other/>");
    watcher->init({ediDevice(edi, bak)});
    pass();
    QVERIFY(console.lines.contains(
        u"[Edi] order.xml REFUSED by the server (attempt 1 of 12, next in 1 min): Unknown supplier"_s));
    const QList<QVariantMap> rows = store.loadEdiErrors(u"edi-1"_s);
    QCOMPARE(rows.size(), 2); // other.xml was refused the same way
    const auto orderRow = std::find_if(rows.cbegin(), rows.cend(),
                                       [](const QVariantMap &r) { return r.value(u"file_name"_s) == u"order.xml"_s; });
    QVERIFY(orderRow != rows.cend());
    const QVariantMap &row = *orderRow;
    QCOMPARE(row.value(u"file_path"_s).toString(), file);
    QCOMPARE(row.value(u"device_name"_s).toString(), u"Shop EDI"_s);
    QCOMPARE(row.value(u"message"_s).toString(), u"Unknown supplier"_s);
    QCOMPARE(row.value(u"attempt"_s).toLongLong(), 1);
    QCOMPARE(row.value(u"refused"_s).toLongLong(), 1);

    refuse = false;
    now = now.addSecs(60);
    pass();
    QCOMPARE(service->framesOf(u"edi"_s).size(), 4);
    QVERIFY(store.loadEdiErrors(u"edi-1"_s).isEmpty());
    QVERIFY(QFile::exists(bak + u"/order.xml"_s));
    QVERIFY(QFile::exists(bak + u"/other.xml"_s));
}

void TestEdiService::undecidedSendKeepsTheFile_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no answer") << ServiceEmulator::silence() << u"timeout"_s;
    Reply cut = ServiceEmulator::silence();
    cut.then = Reply::Then::Drop;
    QTest::newRow("connection cut") << cut << u"disconnected"_s;
}

void TestEdiService::undecidedSendKeepsTheFile()
{
    QFETCH(Reply, reply);
    QFETCH(QString, reason);
    int ediRequests = 0;
    service->onRequest = [&](const ServiceEmulator::Frame &request) {
        if (request.event() == u"edi"_s && ++ediRequests == 1)
            return reply;
        return ServiceEmulator::accept();
    };
    SocketService::Timings timings = fastTimings();
    timings.ediTimeout = 400ms;
    connectLink(timings);
    ConsoleCapture console;
    const QString file = edi + u"/order.xml"_s;
    put(file, "<order/>");
    watcher->init({ediDevice(edi, bak)});
    pass();
    QVERIFY2(console.lines.contains(u"[Edi] order.xml NOT sent (attempt 1, retry in 60s): "_s + reason),
             qPrintable(console.lines.join(u'\n')));
    QCOMPARE(contentOf(file), QByteArray("<order/>"));
    QVERIFY(watcher->nextAttempt(file) == (EdiNextAttempt{now.addSecs(60), false}));

    QTRY_VERIFY_WITH_TIMEOUT(link->isConnected(), 10000); // back after a cut
    now = now.addSecs(60);
    pass();
    QCOMPARE(ediRequests, 2);
    QCOMPARE(contentOf(bak + u"/order.xml"_s), QByteArray("<order/>"));
    QVERIFY(!QFile::exists(file));
}

void TestEdiService::waitsWhileTheLinkIsDown()
{
    connectLink();
    ConsoleCapture console;
    service->setAcceptingConnections(false);
    service->dropConnections();
    QTRY_VERIFY_WITH_TIMEOUT(!link->isConnected(), 10000);

    put(edi + u"/order.xml"_s, "<order/>");
    watcher->init({ediDevice(edi, bak)});
    pass();
    pass();
    QCOMPARE(console.lines.count(u"[Edi] order.xml is ready but the server is not connected — waiting"_s), 1);
    QVERIFY(service->framesOf(u"edi"_s).isEmpty());

    service->setAcceptingConnections(true);
    QTRY_VERIFY_WITH_TIMEOUT(link->isConnected(), 10000);
    pass();
    QCOMPARE(service->framesOf(u"edi"_s).size(), 1);
    QVERIFY(QFile::exists(bak + u"/order.xml"_s));
}

void TestEdiService::outcomeMapping_data()
{
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QVariantMap>("data");
    QTest::addColumn<QVariant>("error"); // invalid: none
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("expectOk");
    QTest::addColumn<bool>("expectRefused");
    QTest::addColumn<QString>("expectMessage");
    QTest::newRow("taken") << true << QVariantMap{{u"id"_s, 7}} << QVariant() << true << true << false
                           << u"{\"id\":7}"_s;
    QTest::newRow("refused with a reason") << true << QVariantMap() << QVariant(u"Bad XML"_s) << false << false
                                           << true << u"Bad XML"_s;
    QTest::newRow("refused without one") << true << QVariantMap() << QVariant(u""_s) << false << false << true
                                         << u"rejected"_s;
    QTest::newRow("not connected") << false << QVariantMap() << QVariant(u"not connected"_s) << false << false
                                   << false << u"not connected"_s;
    QTest::newRow("no reason") << false << QVariantMap() << QVariant() << false << false << false << u"not sent"_s;
}

void TestEdiService::outcomeMapping()
{
    QFETCH(bool, answered);
    QFETCH(QVariantMap, data);
    QFETCH(QVariant, error);
    QFETCH(bool, ok);
    QFETCH(bool, expectOk);
    QFETCH(bool, expectRefused);
    QFETCH(QString, expectMessage);
    EdiSendOutcome outcome;
    outcome.answered = answered;
    outcome.data = data;
    if (error.isValid())
        outcome.error = error.toString();
    outcome.ok = ok;
    const EdiSendResult result = EdiServiceLink::resultOf(outcome);
    QCOMPARE(result.ok, expectOk);
    QCOMPARE(result.refused, expectRefused);
    QCOMPARE(result.message, expectMessage);
}

QTEST_GUILESS_MAIN(TestEdiService)
#include "tst_ediservice.moc"
