#include "AwaitTask.h"
#include "account/DeviceEditing.h"
#include "BridgeSeed.h"
#include "ConsoleServer.h"
#include "DevService.h"
#include "ServiceCertificates.h"
#include "TempEnvironment.h"
#include "common/TlsTrust.h"
#include "platform/fake/FakePlatform.h"
#include "common/PendingResult.h"
#include "server/SocketService.h"
#include "server/RequestPayloads.h"
#include "store/CredentialService.h"
#include "store/DatabaseService.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QtTest>

#include <QCoroTimer>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

#define QM_TRY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 15000)

namespace {

const QString password = u"s3cret-Ä"_s;

SocketService::Timings fastTimings()
{
    SocketService::Timings t;
    t.pingInterval = 60s;
    t.loginTimeout = 10s;
    t.lostLinkReport = 100ms;
    t.backoffUnit = 50ms;
    t.askHeartbeat = 60s;
    t.requestTimeout = 10s;
    t.ediTimeout = 10s;
    return t;
}

DeviceRecord fiscalDevice(const QString &serial, const QString &name)
{
    return {{u"serial_id"_s, serial},     {u"device_type"_s, u"serial"_s}, {u"vendor"_s, u"datecs"_s},
            {u"datecs_x"_s, true},        {u"printer_name"_s, name},       {u"raw_path"_s, u"tcp:127.0.0.1:4999"_s},
            {u"is_active"_s, true}};
}

const CommandResult okResult{{u"protocol"_s, 1.1},    {u"answer"_s, QVariantList{70, 80}},
                             {u"status"_s, u"OK"_s},  {u"status_bytes"_s, QVariantList{0, 0, 0, 0, 0, 0, 0, 0}},
                             {u"message"_s, u"ok"_s}, {u"serial"_s, u"dev-1"_s},
                             {u"vendor"_s, u"datecs"_s}};

QCoro::Task<CommandResult> answerLater(std::chrono::milliseconds delay, CommandResult result)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await qCoro(timer).waitForTimeout();
    co_return result;
}

// An HTTP/1.1 exchange with the console on a raw socket, so that a test controls every header.
struct HttpAnswer
{
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// The console runs on this thread's loop, so the exchange waits by spinning it.
HttpAnswer httpExchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    QByteArray all;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { all += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(request); });
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 15000))
        return {}; // the console kept the connection open
    all += socket.readAll();
    const qsizetype split = all.indexOf("\r\n\r\n");
    HttpAnswer answer;
    answer.head = all.left(split);
    answer.body = split < 0 ? QByteArray() : all.mid(split + 4);
    answer.status = all.mid(9, 3).toInt();
    return answer;
}

} // namespace

class TestDevService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void accountRules_data();
    void accountRules();
    void loginsOverTheWire_data();
    void loginsOverTheWire();
    void registerNamesAndWithdraw();
    void refusedRequests_data();
    void refusedRequests();
    void ediFiles_data();
    void ediFiles();
    void askFollowedToItsAcknowledgement();
    void askRefusals_data();
    void askRefusals();
    void askFailsWhenBridgeLeaves();
    void consoleGuards_data();
    void consoleGuards();
    void consoleEventsFollowChanges();
    void askFromCommandLine_data();
    void askFromCommandLine();
    void certificatesKeptAndRenewed_data();
    void certificatesKeptAndRenewed();
    void seedWritesLoginAndDevices();

private:
    std::unique_ptr<SocketService> loggedInLink(const SocketService::Timings &timings = fastTimings());
    QString domain() const { return u"localhost:%1"_s.arg(service->port()); }
    // A bare client on the service, for frames the bridge itself would never send.
    std::unique_ptr<QWebSocket> rawClient(const QString &path = u"/fiscal"_s);
    QJsonObject rawRequest(QWebSocket &client, const QString &id, const QString &event, const QJsonObject &data);

    QTemporaryDir dataDir;
    std::optional<ServiceCertificates> certificates;
    std::unique_ptr<QTemporaryDir> ediRoot; // the EDI folder is its "edi", so that anything beside it shows
    QString ediDir;
    std::unique_ptr<DevService> service;
    std::unique_ptr<ConsoleServer> console;
    FakeConnectivity connectivity;
    std::unique_ptr<ScopedSeam<Connectivity>> scopedConnectivity;
};

void TestDevService::initTestCase()
{
    QString error;
    certificates = ServiceCertificates::loadOrCreate(dataDir.path(), &error);
    QVERIFY2(certificates, qPrintable(error));
    qputenv("QUILLMARSH_CA_FILE", certificates->caFile.toLocal8Bit());
    scopedConnectivity = std::make_unique<ScopedSeam<Connectivity>>(&connectivity);
}

void TestDevService::init()
{
    ediRoot = std::make_unique<QTemporaryDir>();
    ediDir = ediRoot->filePath(u"edi"_s);
    DevService::Options options;
    options.accounts.add({u"localhost"_s, u"demo"_s, password, true});
    options.accounts.add({u"127.0.0.1"_s, u"demo"_s, password, false});
    options.ediDir = ediDir;
    options.refuseEdi = {u"*.bad"_s};
    service = std::make_unique<DevService>(options, certificates->serverConfiguration());
    QVERIFY2(service->listen(), qPrintable(service->errorString()));
    console = std::make_unique<ConsoleServer>(service.get());
    QVERIFY2(console->listen(0), qPrintable(console->errorString()));
}

void TestDevService::cleanup()
{
    console.reset();
    service.reset();
}

std::unique_ptr<SocketService> TestDevService::loggedInLink(const SocketService::Timings &timings)
{
    auto link = std::make_unique<SocketService>(domain(), u"demo"_s, password, timings);
    QCoro::waitFor(link->init());
    if (!QTest::qWaitFor([&] { return link->isConnected(); }, 15000))
        QTest::qFail("the bridge's link did not log in", __FILE__, __LINE__);
    return link;
}

std::unique_ptr<QWebSocket> TestDevService::rawClient(const QString &path)
{
    auto client = std::make_unique<QWebSocket>();
    client->setSslConfiguration(TlsTrust::configuration());
    QSignalSpy connected(client.get(), &QWebSocket::connected);
    client->open(QUrl(u"wss://localhost:%1%2"_s.arg(service->port()).arg(path)));
    if (!connected.wait(15000))
        QTest::qFail("the raw client did not connect", __FILE__, __LINE__);
    return client;
}

QJsonObject TestDevService::rawRequest(QWebSocket &client, const QString &id, const QString &event, const QJsonObject &data)
{
    QJsonObject answer;
    const QMetaObject::Connection watch = connect(&client, &QWebSocket::textMessageReceived, this, [&](const QString &text) {
        const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
        if (frame.value(u"id"_s) == id)
            answer = frame;
    });
    client.sendTextMessage(QString::fromUtf8(
        QJsonDocument(QJsonObject{{u"id"_s, id}, {u"event"_s, event}, {u"data"_s, data}}).toJson(QJsonDocument::Compact)));
    if (!QTest::qWaitFor([&] { return !answer.isEmpty(); }, 15000))
        QTest::qFail(qPrintable(u"no acknowledgement of "_s + id), __FILE__, __LINE__);
    disconnect(watch);
    return answer;
}

void TestDevService::accountRules_data()
{
    QTest::addColumn<QString>("accountDomain");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("loginDomain");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QString>("error"); // empty: accepted

    QTest::newRow("host without port, any port") << u"localhost"_s << true << u"LocalHost:8443"_s << u"demo"_s << u"pw"_s << QString();
    QTest::newRow("same port") << u"localhost:8443"_s << true << u"localhost:8443"_s << u"demo"_s << u"pw"_s << QString();
    QTest::newRow("other port") << u"localhost:8443"_s << true << u"localhost:9000"_s << u"demo"_s << u"pw"_s
                                << u"Wrong or inactive domain"_s;
    QTest::newRow("other host") << u"localhost"_s << true << u"example.org"_s << u"demo"_s << u"pw"_s
                                << u"Wrong or inactive domain"_s;
    QTest::newRow("inactive") << u"localhost"_s << false << u"localhost:8443"_s << u"demo"_s << u"pw"_s
                              << u"Wrong or inactive domain"_s;
    QTest::newRow("wrong password") << u"localhost"_s << true << u"localhost:8443"_s << u"demo"_s << u"pW"_s
                                    << u"Wrong user or password"_s;
    QTest::newRow("user in other case") << u"localhost"_s << true << u"localhost:8443"_s << u"Demo"_s << u"pw"_s
                                        << u"Wrong user or password"_s;
    QTest::newRow("empty password") << u"localhost"_s << true << u"localhost:8443"_s << u"demo"_s << QString()
                                    << u"Wrong user or password"_s;
}

void TestDevService::accountRules()
{
    QFETCH(QString, accountDomain);
    QFETCH(bool, active);
    QFETCH(QString, loginDomain);
    QFETCH(QString, user);
    QFETCH(QString, pass);
    QFETCH(QString, error);
    ServiceAccounts accounts;
    accounts.add({accountDomain, u"demo"_s, u"pw"_s, active});
    const ServiceAccounts::Verdict verdict = accounts.check(loginDomain, user, pass);
    QCOMPARE(verdict.error, error);
    QCOMPARE(verdict.account.has_value(), error.isEmpty());
}

void TestDevService::loginsOverTheWire_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QString>("shown"); // what the login screen shows; empty: accepted

    QTest::newRow("accepted") << u"localhost"_s << u"demo"_s << password << QString();
    QTest::newRow("wrong password") << u"localhost"_s << u"demo"_s << u"s3cret"_s << u"Invalid username or password."_s;
    QTest::newRow("unknown user") << u"localhost"_s << u"nobody"_s << password << u"Invalid username or password."_s;
    QTest::newRow("inactive domain") << u"127.0.0.1"_s << u"demo"_s << password << u"Unknown or inactive domain."_s;
}

void TestDevService::loginsOverTheWire()
{
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(QString, pass);
    QFETCH(QString, shown);
    QSignalSpy lines(service.get(), &DevService::logLine);
    SocketService link(u"%1:%2"_s.arg(host).arg(service->port()), user, pass, fastTimings());
    const std::optional<QString> result = QCoro::waitFor(link.tryLogin());
    QCOMPARE(result.value_or(QString()), shown);
    link.dispose();
    // The service says who tried, never with what password.
    QM_TRY(!lines.isEmpty());
    for (const QList<QVariant> &line : std::as_const(lines))
        QVERIFY(!line.value(0).toString().contains(pass));
}

void TestDevService::registerNamesAndWithdraw()
{
    auto link = loggedInLink();
    QVERIFY(awaitTask(link->registerDeviceAsync(fiscalDevice(u"dev-1"_s, u"Front desk"_s))));
    QVERIFY(awaitTask(link->registerDeviceAsync(fiscalDevice(u"dev-2"_s, u"Back office"_s))));

    const QJsonArray bridges = service->snapshot().value(u"bridges"_s).toArray();
    QCOMPARE(bridges.size(), 1);
    const QJsonArray devices = bridges[0].toObject().value(u"devices"_s).toArray();
    QCOMPARE(devices.size(), 2);
    QCOMPARE(devices[0].toObject().value(u"x"_s), QJsonValue(true));
    QCOMPARE(devices[0].toObject().value(u"path"_s), u"tcp:127.0.0.1:4999"_s);

    QVERIFY(awaitTask(link->unregisterDeviceAsync(u"dev-2"_s)));
    std::optional<QList<QVariantMap>> names = awaitTask(link->fetchDeviceNamesAsync());
    QVERIFY(names);
    QCOMPARE(names->size(), 2);
    QCOMPARE(names->at(0).value(u"serial"_s), u"dev-1"_s);
    QCOMPARE(names->at(0).value(u"name"_s), u"Front desk"_s);
    QCOMPARE(names->at(0).value(u"active"_s), true);
    QCOMPARE(names->at(1).value(u"active"_s), false);
    QCOMPARE(DeviceEditing::nameTakenBy(u" back OFFICE "_s, u"dev-9"_s, *names)->value(u"serial"_s), u"dev-2"_s);

    // The devices of a bridge that goes away stay known to the account, but not connected.
    link->dispose();
    QM_TRY(service->snapshot().value(u"bridges"_s).toArray().isEmpty());
    auto other = loggedInLink();
    names = awaitTask(other->fetchDeviceNamesAsync());
    QVERIFY(names);
    QCOMPARE(names->size(), 2);
    QCOMPARE(names->at(0).value(u"active"_s), false);
}

void TestDevService::refusedRequests_data()
{
    QTest::addColumn<bool>("logIn");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QJsonObject>("data");
    QTest::addColumn<QString>("error");

    const QJsonObject device{{u"domain"_s, u"localhost:1"_s}, {u"type"_s, u"serial"_s}, {u"serial"_s, u"dev-1"_s}};
    QTest::newRow("register before login") << false << u"register"_s << device << u"Not logged in"_s;
    QTest::newRow("names before login") << false << u"names"_s << QJsonObject() << u"Not logged in"_s;
    QTest::newRow("edi before login") << false << u"edi"_s
                                      << QJsonObject{{u"serial"_s, u"dev-1"_s}, {u"file_name"_s, u"a.xml"_s},
                                                     {u"size"_s, 3}, {u"data"_s, u"QUJD"_s}}
                                      << u"Not logged in"_s;
    QTest::newRow("register for another domain")
        << true << u"register"_s << QJsonObject{{u"domain"_s, u"example.org"_s}, {u"serial"_s, u"dev-1"_s}}
        << u"Wrong or inactive domain"_s;
    QTest::newRow("register without serial") << true << u"register"_s << QJsonObject{{u"domain"_s, u"localhost:1"_s}}
                                             << u"Missing serial"_s;
    QTest::newRow("edi size that lies") << true << u"edi"_s
                                        << QJsonObject{{u"serial"_s, u"dev-1"_s}, {u"file_name"_s, u"a.xml"_s},
                                                       {u"size"_s, 5}, {u"data"_s, u"QUJD"_s}}
                                        << u"Size mismatch"_s;
    QTest::newRow("edi data not base64") << true << u"edi"_s
                                         << QJsonObject{{u"serial"_s, u"dev-1"_s}, {u"file_name"_s, u"a.xml"_s},
                                                        {u"size"_s, 3}, {u"data"_s, u"QU*D"_s}}
                                         << u"Bad data"_s;
    QTest::newRow("unknown event") << true << u"ping"_s << QJsonObject() << u"Unknown event: ping"_s;
}

void TestDevService::refusedRequests()
{
    QFETCH(bool, logIn);
    QFETCH(QString, event);
    QFETCH(QJsonObject, data);
    QFETCH(QString, error);
    auto client = rawClient();
    if (logIn) {
        const QJsonObject login = rawRequest(*client, u"L1"_s, u"login"_s,
                                             {{u"domain"_s, domain()}, {u"user"_s, u"demo"_s}, {u"pass"_s, password}});
        QCOMPARE(login.value(u"error"_s), QJsonValue::Null);
    }
    const QJsonObject ack = rawRequest(*client, u"R1"_s, event, data);
    QCOMPARE(ack.value(u"event"_s), u"ack"_s);
    QCOMPARE(ack.value(u"error"_s), error);
    QVERIFY(service->snapshot().value(u"bridges"_s).toArray()[0].toObject().value(u"devices"_s).toArray().isEmpty());
    QVERIFY(!QDir(ediDir).exists());
}

void TestDevService::ediFiles_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("error");       // empty: taken
    QTest::addColumn<QStringList>("written"); // files under the EDI folder afterwards

    QTest::newRow("taken") << u"edi-1"_s << u"inv-1.xml"_s << QString() << QStringList{u"edi-1/inv-1.xml"_s};
    QTest::newRow("name taken already") << u"edi-1"_s << u"old.xml"_s << QString()
                                        << QStringList{u"edi-1/old (2).xml"_s, u"edi-1/old.xml"_s};
    QTest::newRow("refused by rule") << u"edi-1"_s << u"inv-2.BAD"_s << u"Refused by rule *.bad"_s << QStringList();
    QTest::newRow("name climbing out") << u"edi-1"_s << u"../escape.xml"_s << u"Bad file name"_s << QStringList();
    QTest::newRow("serial climbing out") << u".."_s << u"inv-3.xml"_s << u"Bad serial"_s << QStringList();
    QTest::newRow("serial with a path") << u"a/b"_s << u"inv-3.xml"_s << u"Bad serial"_s << QStringList();
}

void TestDevService::ediFiles()
{
    QFETCH(QString, serial);
    QFETCH(QString, fileName);
    QFETCH(QString, error);
    QFETCH(QStringList, written);
    QDir(ediDir).mkpath(u"edi-1"_s);
    {
        QFile old(ediDir + u"/edi-1/old.xml"_s);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("kept");
    }
    written.append(u"edi-1/old.xml"_s);
    written.removeDuplicates();
    written.sort();

    auto link = loggedInLink();
    const QByteArray content = "<invoice n=\"1\"/>\n";
    const EdiSendOutcome outcome = awaitTask(
        link->sendEdiAsync(DeviceRecord{{u"serial_id"_s, serial}, {u"raw_name"_s, u"Invoices"_s}}, fileName, content));
    QVERIFY(outcome.answered);
    QCOMPARE(outcome.error.value_or(QString()), error);
    QCOMPARE(outcome.ok, error.isEmpty());

    QStringList found;
    QDirIterator files(ediRoot->path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        found.append(QDir(ediDir).relativeFilePath(files.next()));
    found.sort();
    QCOMPARE(found, written);
    if (error.isEmpty()) {
        const QString saved = outcome.data.value(u"file_name"_s).toString();
        QFile file(ediDir + u'/' + serial + u'/' + saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
        QCOMPARE(outcome.data.value(u"size"_s).toInt(), content.size());
    }
    QFile old(ediDir + u"/edi-1/old.xml"_s);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("kept"));
    const QJsonArray log = service->snapshot().value(u"edi"_s).toArray();
    QCOMPARE(log.size(), 1);
    QCOMPARE(log[0].toObject().value(u"refused"_s).toString(), error);
}

void TestDevService::askFollowedToItsAcknowledgement()
{
    SocketService::Timings timings = fastTimings();
    timings.askHeartbeat = 60ms;
    auto link = loggedInLink(timings);
    QVERIFY(awaitTask(link->registerDeviceAsync(fiscalDevice(u"dev-1"_s, u"Front desk"_s))));
    Ask seen;
    QString seenSerial;
    link->onAsk = [&](const QString &serial, const Ask &ask) {
        seenSerial = serial;
        seen = ask;
        return answerLater(400ms, okResult);
    };

    QSignalSpy updates(service.get(), &DevService::askUpdated);
    QString failure;
    const std::optional<QString> id = service->sendAsk(
        QJsonObject{{u"serial"_s, u"dev-1"_s}, {u"cmd"_s, u"0x5A"_s}, {u"data"_s, u"MQk="_s}, {u"timeout"_s, 30}}, &failure);
    QVERIFY2(id, qPrintable(failure));
    QM_TRY(service->ask(*id)->state != DevService::AskRecord::State::Waiting);

    QCOMPARE(seenSerial, u"dev-1"_s);
    QCOMPARE(seen.value(u"command"_s), u"ask"_s);
    QCOMPARE(seen.value(u"cmd"_s).toInt(), 0x5A);
    QVERIFY(seen.value(u"cmd"_s).typeId() != QMetaType::QString); // a number, as the service sends it
    QCOMPARE(seen.value(u"data"_s), u"MQk="_s);
    QCOMPARE(seen.value(u"timeout"_s).toInt(), 30);

    const DevService::AskRecord *record = service->ask(*id);
    QCOMPARE(record->state, DevService::AskRecord::State::Answered);
    QCOMPARE(record->error, QJsonValue::Null);
    QCOMPARE(record->result.toObject().toVariantMap(), okResult);
    QVERIFY2(record->busy >= 2, qPrintable(QString::number(record->busy)));
    QVERIFY(record->roundTripMs >= 400);
    QCOMPARE(updates.count(), record->busy + 1); // every heartbeat, then the acknowledgement
    const QJsonObject json = record->toJson(true);
    QCOMPARE(json.value(u"state"_s), u"answered"_s);
    QCOMPARE(json.value(u"roundTripMs"_s).toInteger(), record->roundTripMs);
}

void TestDevService::askRefusals_data()
{
    QTest::addColumn<QJsonObject>("ask");
    QTest::addColumn<QString>("failure");

    QTest::newRow("no serial") << QJsonObject{{u"cmd"_s, 74}} << u"serial is missing"_s;
    QTest::newRow("device nobody registered") << QJsonObject{{u"serial"_s, u"dev-9"_s}, {u"cmd"_s, 74}}
                                              << u"no bridge has registered dev-9"_s;
    QTest::newRow("cmd not a number") << QJsonObject{{u"serial"_s, u"dev-1"_s}, {u"cmd"_s, u"print"_s}}
                                      << u"cmd is not a command code (0 to 65535, decimal or 0x…)"_s;
    QTest::newRow("cmd out of range") << QJsonObject{{u"serial"_s, u"dev-1"_s}, {u"cmd"_s, 70000}}
                                      << u"cmd is not a command code (0 to 65535, decimal or 0x…)"_s;
    QTest::newRow("data not base64") << QJsonObject{{u"serial"_s, u"dev-1"_s}, {u"cmd"_s, 74}, {u"data"_s, u"M#k="_s}}
                                     << u"data is not base64"_s;
    QTest::newRow("command not text") << QJsonObject{{u"serial"_s, u"dev-1"_s}, {u"command"_s, 5}} << u"command is not text"_s;
}

void TestDevService::askRefusals()
{
    QFETCH(QJsonObject, ask);
    QFETCH(QString, failure);
    auto link = loggedInLink();
    QVERIFY(awaitTask(link->registerDeviceAsync(fiscalDevice(u"dev-1"_s, u"Front desk"_s))));
    bool asked = false;
    link->onAsk = [&](const QString &, const Ask &) {
        asked = true;
        return answerLater(0ms, okResult);
    };
    QString reason;
    QVERIFY(!service->sendAsk(ask, &reason));
    QCOMPARE(reason, failure);
    // An Ask that would reach the bridge shows that nothing went before it.
    QVERIFY(service->sendAsk(QJsonObject{{u"serial"_s, u"dev-1"_s}, {u"cmd"_s, 74}}, &reason));
    QM_TRY(asked);
    QCOMPARE(service->snapshot().value(u"asks"_s).toArray().size(), 1);
}

void TestDevService::askFailsWhenBridgeLeaves()
{
    auto link = loggedInLink();
    QVERIFY(awaitTask(link->registerDeviceAsync(fiscalDevice(u"dev-1"_s, u"Front desk"_s))));
    bool asked = false;
    link->onAsk = [&](const QString &, const Ask &) {
        asked = true;
        return answerLater(60s, okResult);
    };
    QString failure;
    const std::optional<QString> id = service->sendAsk(QJsonObject{{u"serial"_s, u"dev-1"_s}, {u"cmd"_s, 74}}, &failure);
    QVERIFY(id);
    QM_TRY(asked);
    link->dispose();
    QM_TRY(service->ask(*id)->state == DevService::AskRecord::State::Failed);
    QCOMPARE(service->ask(*id)->error, u"bridge disconnected"_s);
    // Its device can no longer be asked.
    QVERIFY(!service->sendAsk(QJsonObject{{u"serial"_s, u"dev-1"_s}, {u"cmd"_s, 74}}, &failure));
}

void TestDevService::consoleGuards_data()
{
    QTest::addColumn<QByteArray>("request"); // %PORT% stands for the console's port
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("bodyHas");

    const QByteArray ask = R"({"serial":"dev-9","cmd":74})";
    const QByteArray length = "Content-Length: " + QByteArray::number(ask.size()) + "\r\n";
    QTest::newRow("page") << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n\r\n") << 200
                          << QByteArray("<title>Quillmarsh local service</title>");
    QTest::newRow("script by the localhost name") << QByteArray("GET /console.js HTTP/1.1\r\nHost: localhost:%PORT%\r\n\r\n")
                                                  << 200 << QByteArray("EventSource");
    QTest::newRow("state") << QByteArray("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n\r\n") << 200
                           << QByteArray("\"bridges\":[]");
    QTest::newRow("foreign host name") << QByteArray("GET /api/state HTTP/1.1\r\nHost: attacker.example:%PORT%\r\n\r\n")
                                       << 421 << QByteArray("the console answers only");
    QTest::newRow("no host") << QByteArray("GET / HTTP/1.1\r\n\r\n") << 421 << QByteArray();
    QTest::newRow("ask as plain text") << "POST /api/ask HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\nContent-Type: text/plain\r\n" +
                                              length + "\r\n" + ask
                                       << 415 << QByteArray("application/json");
    QTest::newRow("ask from another origin")
        << "POST /api/ask HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\nOrigin: http://attacker.example\r\n"
           "Content-Type: application/json\r\n" + length + "\r\n" + ask
        << 403 << QByteArray("own page");
    QTest::newRow("ask from the console's page")
        << "POST /api/ask HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\nOrigin: http://127.0.0.1:%PORT%\r\n"
           "Content-Type: application/json\r\n" + length + "\r\n" + ask
        << 409 << QByteArray("no bridge has registered dev-9");
    QTest::newRow("ask not an object") << QByteArray("POST /api/ask HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n"
                                                     "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n[]")
                                       << 400 << QByteArray("not a JSON object");
    QTest::newRow("wait out of range")
        << "POST /api/ask?wait=0 HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\nContent-Type: application/json\r\n" + length + "\r\n" + ask
        << 400 << QByteArray("wait is a number");
    QTest::newRow("ask by GET") << QByteArray("GET /api/ask HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n\r\n") << 405 << QByteArray();
    QTest::newRow("unknown page") << QByteArray("GET /etc/passwd HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n\r\n") << 404 << QByteArray();
    QTest::newRow("oversized header") << "GET / HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\nX-Fill: " + QByteArray(20000, 'x') + "\r\n\r\n"
                                      << 431 << QByteArray();
    QTest::newRow("not HTTP") << QByteArray("HELLO\r\n\r\n") << 400 << QByteArray();
}

void TestDevService::consoleGuards()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, bodyHas);
    const HttpAnswer answer = httpExchange(console->port(), request.replace("%PORT%", QByteArray::number(console->port())));
    QCOMPARE(answer.status, status);
    QVERIFY2(answer.body.contains(bodyHas), answer.body.constData());
    QVERIFY(answer.head.contains("X-Frame-Options: DENY"));
    QVERIFY(service->snapshot().value(u"asks"_s).toArray().isEmpty());
}

void TestDevService::consoleEventsFollowChanges()
{
    QTcpSocket stream;
    stream.connectToHost(QHostAddress::LocalHost, console->port());
    QVERIFY(stream.waitForConnected(5000));
    stream.write(QStringLiteral("GET /api/events HTTP/1.1\r\nHost: localhost:%1\r\n\r\n").arg(console->port()).toLatin1());
    QByteArray received;
    // The last complete "state" event seen so far.
    auto lastState = [&]() -> QJsonObject {
        received += stream.readAll();
        const qsizetype end = received.lastIndexOf("\n\n");
        const qsizetype start = received.lastIndexOf("event: state\ndata: ", end);
        if (start < 0 || end < start)
            return {};
        return QJsonDocument::fromJson(received.mid(start + 19, end - start - 19)).object();
    };
    QM_TRY(lastState().contains(u"bridges"_s));
    QVERIFY(received.startsWith("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"));
    QVERIFY(lastState().value(u"bridges"_s).toArray().isEmpty());

    auto link = loggedInLink();
    QVERIFY(awaitTask(link->registerDeviceAsync(fiscalDevice(u"dev-1"_s, u"Front desk"_s))));
    QM_TRY(lastState().value(u"bridges"_s).toArray().size() == 1 &&
           lastState().value(u"bridges"_s).toArray()[0].toObject().value(u"devices"_s).toArray().size() == 1);
    const QJsonObject bridge = lastState().value(u"bridges"_s).toArray()[0].toObject();
    QCOMPARE(bridge.value(u"user"_s), u"demo"_s);
    QCOMPARE(bridge.value(u"domain"_s), domain());
    QVERIFY(!QJsonDocument(lastState()).toJson().contains(password.toUtf8()));

    link->dispose();
    QM_TRY(lastState().value(u"bridges"_s).toArray().isEmpty());
}

void TestDevService::askFromCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("status"); // the answer's status; empty: no answer
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stderrHas");

    QTest::newRow("answered OK") << QStringList{u"--serial"_s, u"dev-1"_s, u"--cmd"_s, u"0x5a"_s, u"--data"_s, u"MQk="_s}
                                 << u"OK"_s << 0 << QString();
    QTest::newRow("answered ERROR") << QStringList{u"--serial"_s, u"dev-1"_s, u"--cmd"_s, u"0x4a"_s} << u"ERROR"_s << 1
                                    << QString();
    QTest::newRow("unknown device") << QStringList{u"--serial"_s, u"dev-9"_s, u"--cmd"_s, u"74"_s} << QString() << 1
                                    << u"no bridge has registered dev-9"_s;
    QTest::newRow("no serial") << QStringList{u"--cmd"_s, u"74"_s} << QString() << 2 << u"--serial is needed"_s;
}

void TestDevService::askFromCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, status);
    QFETCH(int, exitCode);
    QFETCH(QString, stderrHas);
    auto link = loggedInLink();
    QVERIFY(awaitTask(link->registerDeviceAsync(fiscalDevice(u"dev-1"_s, u"Front desk"_s))));
    link->onAsk = [](const QString &, const Ask &ask) {
        CommandResult result = okResult;
        if (ask.value(u"cmd"_s).toInt() != 0x5A)
            result.insert(u"status"_s, u"ERROR"_s);
        return answerLater(0ms, result);
    };

    QProcess tool;
    tool.start(qEnvironmentVariable("QUILLMARSH_BINARY_DIR") + u"/tools/quillmarsh-devservice"_s,
               QStringList{u"ask"_s, u"--console"_s, QString::number(console->port()), u"--wait"_s, u"20"_s} + arguments);
    QVERIFY2(tool.waitForStarted(10000), qPrintable(tool.errorString()));
    QSignalSpy finished(&tool, &QProcess::finished);
    QVERIFY2(finished.wait(30000), qPrintable(tool.errorString()));
    const QByteArray out = tool.readAllStandardOutput();
    const QString err = QString::fromLocal8Bit(tool.readAllStandardError());
    QCOMPARE(tool.exitCode(), exitCode);
    QVERIFY2(err.contains(stderrHas), qPrintable(err));
    if (status.isEmpty()) {
        QVERIFY(out.isEmpty());
        return;
    }
    const QJsonObject record = QJsonDocument::fromJson(out).object();
    QCOMPARE(record.value(u"state"_s), u"answered"_s);
    QCOMPARE(record.value(u"result"_s).toObject().value(u"status"_s), status);
    QCOMPARE(record.value(u"result"_s).toObject().value(u"answer"_s).toArray(), QJsonArray({70, 80}));
    QVERIFY(record.value(u"roundTripMs"_s).toInteger() >= 0);
    QVERIFY(record.contains(u"busy"_s));
}

void TestDevService::certificatesKeptAndRenewed_data()
{
    QTest::addColumn<QString>("damaged"); // the file spoilt between two starts; empty: none
    QTest::addColumn<bool>("newCa");
    QTest::addColumn<bool>("newServer");

    QTest::newRow("nothing spoilt") << QString() << false << false;
    QTest::newRow("server certificate gone") << u"server.pem"_s << false << true;
    QTest::newRow("server key garbled") << u"server-key.pem"_s << false << true;
    QTest::newRow("CA key garbled") << u"ca-key.pem"_s << true << true;
    QTest::newRow("CA certificate gone") << u"ca.pem"_s << true << true;
}

void TestDevService::certificatesKeptAndRenewed()
{
    QFETCH(QString, damaged);
    QFETCH(bool, newCa);
    QFETCH(bool, newServer);
    QTemporaryDir dir;
    const std::optional<ServiceCertificates> first = ServiceCertificates::loadOrCreate(dir.path());
    QVERIFY(first && first->madeCa && first->madeServer);
    for (const QString &key : {u"ca-key.pem"_s, u"server-key.pem"_s}) {
        const QFileDevice::Permissions permissions = QFile::permissions(dir.filePath(key));
        QVERIFY(permissions & QFileDevice::ReadOwner);
        QVERIFY(!(permissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther)));
    }
    if (!damaged.isEmpty()) {
        QFile file(dir.filePath(damaged));
        if (damaged.contains(u"key"_s)) {
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
        } else {
            QVERIFY(file.remove());
        }
    }

    const std::optional<ServiceCertificates> second = ServiceCertificates::loadOrCreate(dir.path());
    QVERIFY(second);
    QCOMPARE(second->madeCa, newCa);
    QCOMPARE(second->madeServer, newServer);
    QCOMPARE(second->caCertificate == first->caCertificate, !newCa);
    QCOMPARE(second->serverCertificate == first->serverCertificate, !newServer);
    QCOMPARE(second->caFile, dir.filePath(u"ca.pem"_s));
    // Whatever was made again, the server certificate chains to the CA in ca.pem for localhost.
    const QList<QSslError> errors = QSslCertificate::verify({second->serverCertificate, second->caCertificate}, u"localhost"_s);
    bool onlyUntrustedRoot = true;
    for (const QSslError &error : errors)
        onlyUntrustedRoot &= error.error() == QSslError::SelfSignedCertificateInChain;
    QVERIFY2(onlyUntrustedRoot, qPrintable(errors.value(0).errorString()));
    QCOMPARE(QSslCertificate::fromPath(second->caFile).value(0), second->caCertificate);
}

void TestDevService::seedWritesLoginAndDevices()
{
    TempEnvironment home;
    const Login login{u"localhost:8443"_s, u"demo"_s, password};
    QString error;
    const std::optional<BridgeSeed::Device> x = BridgeSeed::parseDevice(u"datecs-x=tcp:127.0.0.1:4999=Till 1"_s, &error);
    const std::optional<BridgeSeed::Device> terminal = BridgeSeed::parseDevice(u"pay-terminal=tcp:127.0.0.1:5002"_s, &error);
    const std::optional<BridgeSeed::Device> share = BridgeSeed::parseDevice(u"share=/srv/share=Scans"_s, &error);
    QVERIFY(x && terminal && share);
    QVERIFY(!BridgeSeed::parseDevice(u"datecs=/dev/ttyS0"_s, &error));
    QVERIFY(!BridgeSeed::parseDevice(u"printer=tcp:127.0.0.1:1"_s, &error));
    QVERIFY(!BridgeSeed::parseDevice(u"share=relative/dir"_s, &error));

    BridgeSeed::seed(login, {*x, *terminal});
    BridgeSeed::seed(login, {*x, *share}); // seeding again replaces the domain's devices

    CredentialService credentials;
    credentials.init();
    QCOMPARE(credentials.load(), login);
    const QList<DeviceRecord> devices = DatabaseService(login.domain).loadAllDevices();
    QCOMPARE(devices.size(), 2);
    // The bridge tells the service what it would tell of a device set up in its editor.
    SocketService link(login.domain, login.username, login.password);
    const QJsonObject payload = QJsonDocument::fromJson(RequestPayloads::registerPayload(link.domain(), devices[0]).toJson()).object();
    QCOMPARE(payload.value(u"vendor"_s), u"datecs"_s);
    QCOMPARE(payload.value(u"x"_s), true);
    QCOMPARE(payload.value(u"name"_s), u"Till 1"_s);
    QCOMPARE(payload.value(u"path"_s), u"tcp:127.0.0.1:4999"_s);
    QCOMPARE(devices[1].value(u"device_type"_s), u"share"_s);
    QCOMPARE(devices[1].value(u"raw_path"_s), u"/srv/share"_s);
    QCOMPARE(devices[1].value(u"raw_name"_s), u"Scans"_s);
    DatabaseService::closeSharedConnection();

    QFile store(home.documentsDir() + u"/printer_app.db"_s);
    QVERIFY(store.open(QIODevice::ReadOnly));
    QVERIFY(!store.readAll().contains(password.toUtf8()));
}

QTEST_GUILESS_MAIN(TestDevService)
#include "tst_devservice.moc"
