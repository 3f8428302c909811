// The home controller end to end: a real store in a temporary folder, the TLS service emulator,
// device emulators on loopback TCP ports and on serial lines of the serial-library double.

#include "AwaitTask.h"
#include "ConsoleCapture.h"
#include "HttpsFileServer.h"
#include "EmulatorServer.h"
#include "FiscalEmulators.h"
#include "SocketTestKit.h"
#include "TempEnvironment.h"

#include "edi/EdiFolderWatcher.h"
#include "executor/FiscalSimulator.h"
#include "executor/SerialExecutor.h"
#include "platform/fake/FakeSerialBackend.h"
#include "account/DeviceEditing.h"
#include "account/HomeController.h"
#include "store/CredentialService.h"
#include "store/DatabaseService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTcpServer>
#include <QtTest>

using namespace SocketTestKit;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QString kUser = u"shop"_s;
const QString kPass = u"s3cret-pass"_s;
const QString kLine = u"/dev/ttyUSB0"_s;

// A Datecs printer's answer to "device information" (0x5A) and its status bytes.
const QByteArray kInfoAnswer = "FP-700MX,1.00,TEST0001";
const QByteArray kXStatus("\x80\x80\x88\x80\x86\x9A\x80\x80", 8);

HomeTimings fastHomeTimings() { return testHomeTimings(); }

DeviceRecord tcpDevice(const QString &serial, const QString &vendor, quint16 port, bool datecsX = false)
{
    return {{u"serial_id"_s, serial},         {u"device_type"_s, u"serial"_s},
            {u"vendor"_s, vendor},            {u"datecs_x"_s, datecsX},
            {u"is_active"_s, true},           {u"printer_name"_s, serial},
            {u"raw_path"_s, u"tcp:127.0.0.1:%1"_s.arg(port)}};
}

DeviceRecord pathDevice(const QString &serial, const QString &type, const QString &path)
{
    return {{u"serial_id"_s, serial}, {u"device_type"_s, type}, {u"is_active"_s, true},
            {u"raw_name"_s, serial},  {u"raw_path"_s, path}};
}

std::unique_ptr<EmulatorServer> datecsServer(bool x)
{
    auto server = std::make_unique<EmulatorServer>(x ? DeviceKind::datecsX : DeviceKind::datecs, [x] {
        auto emulator = std::make_unique<DatecsEmulator>(x);
        emulator->answers.insert(0x5A, {kInfoAnswer, x ? kXStatus : QByteArray()});
        return std::unique_ptr<DeviceEmulator>(std::move(emulator));
    });
    if (!server->listen())
        qFatal("emulator cannot listen: %s", qPrintable(server->errorString()));
    return server;
}

QVariantList numbersOf(const QByteArray &bytes)
{
    QVariantList list;
    for (const char c : bytes)
        list.append(int(quint8(c)));
    return list;
}

} // namespace

class TestHomeController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void loginAnnouncesWhatCanTakeCommands();
    void askReachesDatecsXOverTcp();
    void asksOverlapAcrossDevicesAndQueuePerDevice();
    void reconnectAnnouncesAgainAndSilentUnregisterComesBack();
    void overtakingUnregisterWithdrawsPendingRegister();
    void deleteWithdrawsOnce();
    void logoutClosesLinkAndForgetsLogin();
    void silentDeviceWithdrawnAfterTwoProbesAndBack();
    void fiscalTestModeRegistersEveryDeviceAndStartsNoLinks();
    void ediFailuresAreStoredAndCountedUntilResolved();
    void modelDataFollowsTheCatalogueOnceAtStart();
    void afterSaveKeepsTheAnnouncementsRight();
    void disposeWithdrawsNothingAndGoesIdle();

private:
    // Registers and unregisters the service saw for one device, on one connection (0: any).
    int count(const QString &event, const QString &serial, int connection = 0) const;
    HomeController *start(HomeTimings timings = fastHomeTimings());
    void insert(const DeviceRecord &record);
    QString domain() const { return service->domain(); }

    std::unique_ptr<TempEnvironment> env;
    std::unique_ptr<ServiceEmulator> service;
    std::unique_ptr<FakeConnectivity> connectivity;
    std::unique_ptr<ScopedSeam<Connectivity>> scopedConnectivity;
    std::unique_ptr<FakeSerialBackend> backend;
    std::unique_ptr<ScopedSeam<SerialBackend>> scopedBackend;
    std::shared_ptr<CredentialService> credentials;
    std::unique_ptr<HomeController> controller;
    std::unique_ptr<ConsoleCapture> console;
};

void TestHomeController::initTestCase()
{
    QString error;
    const TestCertificates *certs = certificates(&error);
    QVERIFY2(certs, qPrintable(error));
    qputenv("QUILLMARSH_CA_FILE", certs->caFile.toLocal8Bit());
}

void TestHomeController::init()
{
    env = std::make_unique<TempEnvironment>();
    service = std::make_unique<ServiceEmulator>(certificates()->serverConfiguration());
    QVERIFY2(service->listen(), qPrintable(service->errorString()));
    connectivity = std::make_unique<FakeConnectivity>();
    scopedConnectivity = std::make_unique<ScopedSeam<Connectivity>>(connectivity.get());
    backend = std::make_unique<FakeSerialBackend>();
    scopedBackend = std::make_unique<ScopedSeam<SerialBackend>>(backend.get());
    credentials = std::make_shared<CredentialService>();
    credentials->init();
    credentials->save(domain(), kPass, kUser);
    console = std::make_unique<ConsoleCapture>();
}

void TestHomeController::cleanup()
{
    controller.reset();
    // Let the closed sockets and finished requests settle before their owners go.
    QTest::qWait(20);
    // A failed test shows what the bridge said.
    const QStringList said = console ? console->lines : QStringList();
    console.reset();
    if (QTest::currentTestFailed())
        for (const QString &line : said)
            qInfo().noquote() << line;
    credentials.reset();
    service.reset();
    scopedBackend.reset();
    backend.reset();
    scopedConnectivity.reset();
    connectivity.reset();
    DatabaseService::closeSharedConnection();
    env.reset();
    FiscalSimulator::setEnabledForTesting(false);
}

int TestHomeController::count(const QString &event, const QString &serial, int connection) const
{
    int n = 0;
    for (const ServiceEmulator::Frame &frame : service->framesOf(event))
        if (frame.data().value(u"serial"_s).toString() == serial && (connection == 0 || frame.connection == connection))
            ++n;
    return n;
}

HomeController *TestHomeController::start(HomeTimings timings)
{
    controller = std::make_unique<HomeController>(credentials, Login{domain(), kUser, kPass}, std::move(timings),
                                                  FiscalSimulator::testMode());
    controller->initState();
    return controller.get();
}

void TestHomeController::insert(const DeviceRecord &record)
{
    DatabaseService(domain()).insertDevice(record);
}

void TestHomeController::loginAnnouncesWhatCanTakeCommands()
{
    // A Datecs X on TCP (probed), a raw device on TCP that is up, one whose module is off,
    // a folder that exists, one that does not yet, an inactive device, and a classic Datecs on a
    // serial line (probed).
    const auto printer = datecsServer(true);
    QTcpServer rawUp;
    QVERIFY(rawUp.listen(QHostAddress::LocalHost));
    QTcpServer rawLater;
    QVERIFY(rawLater.listen(QHostAddress::LocalHost));
    const quint16 laterPort = rawLater.serverPort();
    rawLater.close();

    FakeSerialBackend::Line &line = backend->addLine(kLine);
    DatecsEmulator lineDevice(false);
    line.onWrite = [&lineDevice](const QByteArray &bytes) { lineDevice.receive(bytes); };
    connect(&lineDevice.stream, &ReplyStream::chunk, this, [this](const QByteArray &bytes) { backend->feed(kLine, bytes); });

    const QString present = env->root() + u"/out"_s;
    const QString later = env->root() + u"/later"_s;
    QVERIFY(QDir().mkpath(present));

    insert(tcpDevice(u"X1"_s, u"datecs"_s, printer->port(), true));
    insert(tcpDevice(u"RAW-UP"_s, u"direct"_s, rawUp.serverPort()));
    insert(tcpDevice(u"RAW-LATER"_s, u"direct"_s, laterPort));
    insert(pathDevice(u"PATH-OK"_s, u"path"_s, present));
    insert(pathDevice(u"PATH-LATER"_s, u"path"_s, later));
    DeviceRecord off = pathDevice(u"OFF"_s, u"path"_s, present);
    off.insert(u"is_active"_s, false);
    insert(off);
    DeviceRecord classic{{u"serial_id"_s, u"LINE"_s},   {u"device_type"_s, u"serial"_s}, {u"vendor"_s, u"datecs"_s},
                         {u"datecs_x"_s, false},        {u"is_active"_s, true},          {u"port"_s, kLine},
                         {u"baud_rate"_s, 115200}};
    insert(classic);

    HomeController *home = start();
    QM_TRY(count(u"register"_s, u"RAW-UP"_s) == 1 && count(u"register"_s, u"PATH-OK"_s) == 1);
    QM_TRY(count(u"register"_s, u"X1"_s) == 1 && count(u"register"_s, u"LINE"_s) == 1);
    QVERIFY(home->socketConnected.value());
    QCOMPARE(home->deviceList.value().size(), 7);

    QVERIFY(console->contains(u"[App] X1 — not announced yet, waiting for a keep-alive answer"_s));
    QVERIFY(console->contains(u"[App] Port register LINE — deferred to keep-alive"_s));
    QM_TRY(console->contains(u"[App] KeepAlive register X1 → OK"_s));
    QM_TRY(console->contains(u"[App] KeepAlive register LINE → OK"_s));
    // The login's announcements run one after another: PATH-LATER's turn follows PATH-OK's
    // acknowledgement, which a loaded machine may deliver after the keep-alive's registers.
    QM_TRY(console->contains(u"[App] Skipping PATH-LATER — target is gone"_s));
    QVERIFY(console->contains(u"[App] KeepAlive on for 2 device(s): X1, LINE"_s));
    QCOMPARE(count(u"register"_s, u"RAW-LATER"_s), 0);
    QCOMPARE(count(u"register"_s, u"PATH-LATER"_s), 0);

    // The module is switched on, the folder appears: each is announced by its own event.
    QVERIFY(rawLater.listen(QHostAddress::LocalHost, laterPort));
    QVERIFY(QDir().mkpath(later));
    QM_TRY(count(u"register"_s, u"RAW-LATER"_s) == 1 && count(u"register"_s, u"PATH-LATER"_s) == 1);
    QM_TRY(console->contains(u"[App] TCP register RAW-LATER → OK"_s));
    QM_TRY(console->contains(u"[App] Presence register PATH-LATER → OK"_s));

    // Nothing more: every device was announced once, the inactive one never.
    QTest::qWait(400);
    for (const QString &serial : {u"X1"_s, u"RAW-UP"_s, u"RAW-LATER"_s, u"PATH-OK"_s, u"PATH-LATER"_s, u"LINE"_s})
        QVERIFY2(count(u"register"_s, serial) == 1, qPrintable(serial));
    QCOMPARE(count(u"register"_s, u"OFF"_s), 0);
    QCOMPARE(service->framesOf(u"unregister"_s).size(), 0);
    QCOMPARE(home->announcedIds().size(), 6);
}

void TestHomeController::askReachesDatecsXOverTcp()
{
    const auto printer = datecsServer(true);
    insert(tcpDevice(u"X1"_s, u"datecs"_s, printer->port(), true));
    start();
    QM_TRY(count(u"register"_s, u"X1"_s) == 1);

    const QString id = service->sendAsk(QJsonObject{{u"serial"_s, u"X1"_s},
                                                    {u"command"_s, u"ask"_s},
                                                    {u"cmd"_s, 0x5A},
                                                    {u"data"_s, QString::fromLatin1(QByteArray("1\t").toBase64())}});
    const auto ackOf = [this](const QString &askId) -> std::optional<ServiceEmulator::Frame> {
        for (const ServiceEmulator::Frame &frame : service->framesOf(u"ack"_s))
            if (frame.id() == askId)
                return frame;
        return std::nullopt;
    };
    QM_TRY(ackOf(id).has_value());
    const ServiceEmulator::Frame ack = *ackOf(id);
    QVERIFY(ack.json.value(u"error"_s).isNull());
    const QVariantMap result = ack.data().toVariantMap();
    QCOMPARE(result.value(u"status"_s).toString(), u"OK"_s);
    QCOMPARE(result.value(u"answer"_s).toList(), numbersOf(kInfoAnswer));
    QCOMPARE(result.value(u"status_bytes"_s).toList(), numbersOf(kXStatus));
    QCOMPARE(result.value(u"serial"_s).toString(), u"X1"_s);

    // The printer saw the command as sent.
    auto *emulator = qobject_cast<DatecsEmulator *>(printer->latest());
    QVERIFY(emulator);
    bool seen = false;
    for (const DatecsEmulator::Request &request : emulator->requests)
        seen |= request.cmd == 0x5A && request.data == "1\t" && request.checksumOk;
    QVERIFY(seen);
}

void TestHomeController::asksOverlapAcrossDevicesAndQueuePerDevice()
{
    constexpr int delay = 500;
    const auto first = datecsServer(true);
    const auto second = datecsServer(true);
    insert(tcpDevice(u"A"_s, u"datecs"_s, first->port(), true));
    insert(tcpDevice(u"B"_s, u"datecs"_s, second->port(), true));
    HomeTimings timings = fastHomeTimings();
    timings.executor.replyTimeout = 3s;
    HomeController *home = start(timings);
    QM_TRY(count(u"register"_s, u"A"_s) == 1 && count(u"register"_s, u"B"_s) == 1);
    // Keep-alive answers are fresh for ten seconds: no probe comes between the Asks below.
    first->latest()->replyDelayMs = delay;
    second->latest()->replyDelayMs = delay;

    QElapsedTimer clock;
    QHash<QString, qint64> ackAt;
    connect(service.get(), &ServiceEmulator::frameReceived, this, [&](const QString &event) {
        if (event == u"ack")
            ackAt.insert(service->frames().constLast().id(), clock.elapsed());
    });
    const QJsonObject info{{u"command"_s, u"ask"_s}, {u"cmd"_s, 0x5A}, {u"data"_s, u"MQk="_s}};
    QJsonObject forA = info;
    forA.insert(u"serial"_s, u"A"_s);
    QJsonObject forB = info;
    forB.insert(u"serial"_s, u"B"_s);
    clock.start();
    const QString a1 = service->sendAsk(forA);
    const QString a2 = service->sendAsk(forA);
    const QString b1 = service->sendAsk(forB);
    // An update waits while commands run.
    QM_TRY(home->busy());
    QTRY_VERIFY_WITH_TIMEOUT(ackAt.size() == 3, 15000);
    QM_TRY(!home->busy());

    // Two devices work at the same time; one device takes its commands one after the other.
    QVERIFY2(qAbs(ackAt.value(b1) - ackAt.value(a1)) < delay / 2,
             qPrintable(u"a1 %1 ms, b1 %2 ms"_s.arg(ackAt.value(a1)).arg(ackAt.value(b1))));
    QVERIFY2(ackAt.value(a2) - ackAt.value(a1) >= delay - 50,
             qPrintable(u"a1 %1 ms, a2 %2 ms"_s.arg(ackAt.value(a1)).arg(ackAt.value(a2))));
}

void TestHomeController::reconnectAnnouncesAgainAndSilentUnregisterComesBack()
{
    const auto printer = datecsServer(true);
    QTcpServer raw;
    QVERIFY(raw.listen(QHostAddress::LocalHost));
    const QString folder = env->root() + u"/out"_s;
    QVERIFY(QDir().mkpath(folder));
    insert(tcpDevice(u"X1"_s, u"datecs"_s, printer->port(), true));
    insert(tcpDevice(u"RAW"_s, u"direct"_s, raw.serverPort()));
    insert(pathDevice(u"PATH"_s, u"path"_s, folder));
    HomeController *home = start();
    QM_TRY(count(u"register"_s, u"X1"_s) == 1 && count(u"register"_s, u"RAW"_s) == 1
           && count(u"register"_s, u"PATH"_s) == 1);

    // The link drops and comes back: everything reachable is announced again, once.
    service->dropConnections();
    QM_TRY(service->connectionsAccepted() >= 2 && home->socket()->isConnected());
    QM_TRY(count(u"register"_s, u"X1"_s, 2) == 1 && count(u"register"_s, u"RAW"_s, 2) == 1
           && count(u"register"_s, u"PATH"_s, 2) == 1);
    QTest::qWait(300);
    QVERIFY(!console->contains(u"already registered"_s));
    for (const QString &serial : {u"X1"_s, u"RAW"_s, u"PATH"_s})
        QVERIFY2(count(u"register"_s, serial, 2) == 1, qPrintable(serial));

    // While the link is down, a withdrawal only forgets the device; the next login announces it.
    service->setAcceptingConnections(false);
    service->dropConnections();
    QM_TRY(!home->socket()->isConnected());
    QM_TRY(!home->socketConnected.value());
    const int framesBefore = service->frames().size();
    awaitTask(home->announcements().withdraw(u"RAW"_s, u"TCP unregister"_s));
    QVERIFY(!home->announcedIds().contains(u"RAW"_s));
    QVERIFY(!console->contains(u"TCP unregister RAW"_s));
    QCOMPARE(service->frames().size(), framesBefore);

    service->setAcceptingConnections(true);
    QM_TRY(home->socket()->isConnected());
    const int connection = service->connectionsAccepted();
    QM_TRY(count(u"register"_s, u"RAW"_s, connection) == 1);
    QCOMPARE(count(u"unregister"_s, u"RAW"_s), 0);
}

void TestHomeController::overtakingUnregisterWithdrawsPendingRegister()
{
    QTcpServer raw;
    QVERIFY(raw.listen(QHostAddress::LocalHost));
    const DeviceRecord device = tcpDevice(u"RAW"_s, u"direct"_s, raw.serverPort());
    HomeController *home = start();
    QM_TRY(home->socket() && home->socket()->isConnected());

    // The service is slow to acknowledge registers: two up events send one register, and a
    // down event that comes while it is pending withdraws the device.
    service->onRequest = [](const ServiceEmulator::Frame &request) {
        ServiceEmulator::Reply reply = ServiceEmulator::accept();
        if (request.event() == u"register")
            reply.delayMs = 300;
        return reply;
    };
    home->announcements().announceUnlessProbed(device, u"TCP register"_s);
    home->announcements().announceUnlessProbed(device, u"TCP register"_s);
    QVERIFY(console->contains(u"[App] TCP register RAW — already registered, skipped"_s));
    home->announcements().transportLost(u"RAW"_s, u"TCP unregister"_s);
    QM_TRY(count(u"unregister"_s, u"RAW"_s) == 1);
    QM_TRY(console->contains(u"[App] TCP register RAW → OK"_s));
    QCOMPARE(count(u"register"_s, u"RAW"_s), 1);
    QVERIFY(!home->announcedIds().contains(u"RAW"_s));
    QM_TRY(console->contains(u"[App] TCP unregister RAW → OK"_s));

    // A register the service refuses leaves the device free for the next up event.
    service->onRequest = [](const ServiceEmulator::Frame &request) {
        return request.event() == u"register" ? ServiceEmulator::refuse(u"Unknown device"_s) : ServiceEmulator::accept();
    };
    awaitTask(home->announcements().announce(device, u"TCP register"_s));
    QVERIFY(!home->announcedIds().contains(u"RAW"_s));
    QVERIFY(console->contains(u"[App] TCP register RAW → FAIL"_s));
}

void TestHomeController::deleteWithdrawsOnce()
{
    const QString folder = env->root() + u"/out"_s;
    QVERIFY(QDir().mkpath(folder));
    QTcpServer raw;
    QVERIFY(raw.listen(QHostAddress::LocalHost));
    insert(pathDevice(u"PATH"_s, u"path"_s, folder));
    insert(pathDevice(u"KEEP"_s, u"share"_s, folder));
    insert(tcpDevice(u"RAW"_s, u"direct"_s, raw.serverPort()));
    HomeController *home = start();
    QM_TRY(count(u"register"_s, u"PATH"_s) == 1 && count(u"register"_s, u"KEEP"_s) == 1
           && count(u"register"_s, u"RAW"_s) == 1);

    DeviceRecord stored;
    for (const DeviceRecord &record : home->deviceList.value())
        if (record.value(u"serial_id"_s) == u"PATH"_s)
            stored = record;
    QVERIFY(stored.contains(u"id"_s));
    const std::optional<QString> failure = awaitTask(home->deviceActions.deleteDevice(stored));
    QVERIFY(!failure);

    QCOMPARE(count(u"unregister"_s, u"PATH"_s), 1);
    QM_TRY(console->contains(u"[App] Delete unregister PATH → OK"_s));
    QCOMPARE(home->deviceList.value().size(), 2);
    QCOMPARE(DatabaseService(domain()).loadAllDevices().size(), 2);
    QVERIFY(!home->presence.statusTable().value().contains(u"PATH"_s));
    // The presence pass does not bring it back, and the other device stays announced.
    QTest::qWait(300);
    QCOMPARE(count(u"register"_s, u"PATH"_s), 1);
    QCOMPARE(count(u"unregister"_s, u"KEEP"_s), 0);
    QCOMPARE(count(u"unregister"_s, u"PATH"_s), 1);

    // A TCP device's link closes with the delete: the withdrawal is still the delete's, once.
    DeviceRecord rawDevice;
    for (const DeviceRecord &record : home->deviceList.value())
        if (record.value(u"serial_id"_s) == u"RAW"_s)
            rawDevice = record;
    QVERIFY(!awaitTask(home->deviceActions.deleteDevice(rawDevice)));
    QM_TRY(console->contains(u"[App] Delete unregister RAW → OK"_s));
    QCOMPARE(count(u"unregister"_s, u"RAW"_s), 1);
    QVERIFY(!console->contains(u"TCP unregister RAW"_s));
}

void TestHomeController::logoutClosesLinkAndForgetsLogin()
{
    HomeController *home = start();
    QM_TRY(home->socket() && home->socket()->isConnected());
    QVERIFY(credentials->load().has_value());

    awaitTask(home->logout());
    QVERIFY(home->socket()->isDisposed());
    QVERIFY(!home->socket()->isConnected());
    QM_TRY(service->openConnections() == 0);
    QVERIFY(!credentials->load().has_value());
    // A disposed link never comes back.
    QTest::qWait(200);
    QCOMPARE(service->connectionsAccepted(), 1);
}

void TestHomeController::silentDeviceWithdrawnAfterTwoProbesAndBack()
{
    const auto printer = datecsServer(true);
    insert(tcpDevice(u"X1"_s, u"datecs"_s, printer->port(), true));
    HomeTimings timings = fastHomeTimings();
    timings.executor.answerFresh = 0us; // probe at every tick
    HomeController *home = start(timings);
    QM_TRY(count(u"register"_s, u"X1"_s) == 1);
    QCOMPARE(home->executor()->linkStatus().value().value(u"X1"_s), true);

    auto *emulator = qobject_cast<DatecsEmulator *>(printer->latest());
    QVERIFY(emulator);
    emulator->mode = DatecsEmulator::Mode::silent;
    QM_TRY(count(u"unregister"_s, u"X1"_s) == 1);
    QVERIFY(console->contains(u"[KeepAlive] X1 — NOT answering (no reply) after 2 probes — unregistering"_s));
    QM_TRY(console->contains(u"[App] KeepAlive unregister X1 → OK"_s));
    QCOMPARE(home->executor()->linkStatus().value().value(u"X1"_s), false);
    QCOMPARE(count(u"register"_s, u"X1"_s), 1);

    emulator->mode = DatecsEmulator::Mode::answer;
    QM_TRY(count(u"register"_s, u"X1"_s) == 2);
    QCOMPARE(count(u"unregister"_s, u"X1"_s), 1);
    QVERIFY(home->announcedIds().contains(u"X1"_s));
}

void TestHomeController::fiscalTestModeRegistersEveryDeviceAndStartsNoLinks()
{
    FiscalSimulator::setEnabledForTesting(true);
    HomeController *home = start();
    const QStringList virtualIds{u"TEST-TREMOL"_s, u"TEST-DATECS"_s, u"TEST-DATECS-MX"_s, u"TEST-DATECS-OLD"_s};
    QM_TRY(count(u"register"_s, u"TEST-DATECS-OLD"_s) == 1);
    // Each once, in list order. The keep-alive, which the simulator answers too, may have
    // announced one of them first; the login's announcement then finds it registered.
    const auto testRegisterOrder = [this] {
        QStringList order;
        for (const QString &line : console->lines) {
            const qsizetype at = line.indexOf(u"[App] Test register "_s);
            if (at >= 0)
                order.append(line.mid(at + 20).section(u' ', 0, 0));
        }
        return order;
    };
    QM_TRY(testRegisterOrder().size() == 4);
    QCOMPARE(testRegisterOrder(), virtualIds);
    QM_TRY(count(u"register"_s, u"TEST-DATECS-OLD"_s) == 1);
    for (const QString &serial : virtualIds)
        QCOMPARE(count(u"register"_s, serial), 1);
    QVERIFY(home->serialPorts.watchedDevices().isEmpty());
    QVERIFY(home->tcpLinks.watchedDevices().isEmpty());
    QVERIFY(home->presence.watched().isEmpty());

    // Asks are answered from the tables.
    const QString id = service->sendAsk(QJsonObject{{u"serial"_s, u"TEST-DATECS-MX"_s},
                                                    {u"command"_s, u"ask"_s},
                                                    {u"cmd"_s, 0x4A},
                                                    {u"data"_s, QString()}});
    QM_TRY([&] {
        for (const ServiceEmulator::Frame &frame : service->framesOf(u"ack"_s))
            if (frame.id() == id)
                return frame.data().value(u"status"_s).toString() == u"OK";
        return false;
    }());
    QVERIFY(console->contains(u"[FiscalSim] TEST-DATECS-MX (datecs_mx) cmd=0x4a"_s));

    // Every login announces all of them again.
    service->dropConnections();
    QM_TRY(service->connectionsAccepted() >= 2);
    QM_TRY(count(u"register"_s, u"TEST-DATECS-OLD"_s, 2) == 1);
    for (const QString &serial : virtualIds)
        QCOMPARE(count(u"register"_s, serial, 2), 1);
}

void TestHomeController::ediFailuresAreStoredAndCountedUntilResolved()
{
    const QString folder = env->root() + u"/edi"_s;
    const QString bak = env->root() + u"/edi-bak"_s;
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(bak));
    DeviceRecord edi = pathDevice(u"EDI"_s, u"edi"_s, folder);
    edi.insert(u"archive_path"_s, bak);
    insert(edi);
    // An error left from an earlier run is cleared at start.
    DatabaseService(domain()).insertEdiError(QDateTime::currentDateTime(), 1, u"EDI"_s, u"old.xml"_s,
                                             folder + u"/old.xml"_s, u"rejected"_s, true, u"EDI"_s);

    bool refuse = true;
    HomeController *home = nullptr;
    std::optional<bool> busyWhileSending;
    service->onRequest = [&](const ServiceEmulator::Frame &request) {
        if (request.event() == u"edi" && !busyWhileSending)
            busyWhileSending = home->busy();
        if (request.event() == u"edi" && refuse)
            return ServiceEmulator::refuse(u"Unknown partner"_s);
        return ServiceEmulator::accept(QJsonObject{{u"saved"_s, true}});
    };
    home = start();
    QCOMPARE(DatabaseService().loadEdiErrors(u"EDI"_s).size(), 0);
    QM_TRY(home->socket()->isConnected());

    QFile file(folder + u"/order.xml"_s);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<order/>");
    file.close();
    QM_TRY(home->ediErrorCounts.value().value(u"EDI"_s) == 1);
    const QList<QVariantMap> stored = DatabaseService().loadEdiErrors(u"EDI"_s);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().value(u"file_name"_s).toString(), u"order.xml"_s);
    QCOMPARE(stored.first().value(u"refused"_s).toLongLong(), 1);
    QCOMPARE(stored.first().value(u"message"_s).toString(), u"Unknown partner"_s);
    QVERIFY(QFile::exists(folder + u"/order.xml"_s));

    refuse = false;
    awaitTask(home->edi()->retryNow(u"EDI"_s));
    QM_TRY(home->ediErrorCounts.value().isEmpty());
    QCOMPARE(DatabaseService().loadEdiErrors(u"EDI"_s).size(), 0);
    QM_TRY(QFile::exists(bak + u"/order.xml"_s));
    QVERIFY(!QFile::exists(folder + u"/order.xml"_s));

    // An update waits while a batch is open, and sees the account idle again afterwards.
    QCOMPARE(busyWhileSending, std::optional<bool>(true));
    QM_TRY(!home->busy());
}

void TestHomeController::modelDataFollowsTheCatalogueOnceAtStart()
{
    HttpsFileServer catalogue(certificates()->serverConfiguration());
    QVERIFY(catalogue.listen());
    catalogue.serve(u"/Docs/cash_db.json"_s,
                    R"({"datecs":[{"id":"fp7","name":"FP-700MX","image":"https://127.0.0.1/fp.png"}]})");
    catalogue.serve(u"/Docs/pos_device_db.json"_s, "{}");
    qputenv("QUILLMARSH_CATALOGUE_URL", catalogue.baseUrl().toUtf8());
    const auto restore = qScopeGuard([] { qunsetenv("QUILLMARSH_CATALOGUE_URL"); });

    DeviceRecord printer = pathDevice(u"P1"_s, u"serial"_s, QString());
    printer.insert(u"model_id"_s, u"fp7"_s);
    printer.insert(u"model_name"_s, u"old name"_s);
    insert(printer);
    HomeController *home = start();
    const auto shownName = [home] {
        const QList<DeviceRecord> devices = home->deviceList.value();
        return devices.isEmpty() ? QString() : devices.first().value(u"model_name"_s).toString();
    };
    QM_TRY(shownName() == u"FP-700MX"_s);
    QCOMPARE(home->deviceList.value().first().value(u"model_image"_s).toString(), u"https://127.0.0.1/fp.png"_s);
    QVERIFY(console->contains(u"[Sync] Updated model data for P1"_s));
    QCOMPARE(catalogue.requests(), (QStringList{u"/Docs/cash_db.json"_s, u"/Docs/pos_device_db.json"_s}));
    // Once per start: later loads do not fetch again.
    awaitTask(home->_loadDevices());
    QTest::qWait(200);
    QCOMPARE(catalogue.requests().size(), 2);
}

void TestHomeController::afterSaveKeepsTheAnnouncementsRight()
{
    const auto printer = datecsServer(true);
    QTcpServer raw;
    QVERIFY(raw.listen(QHostAddress::LocalHost));
    insert(tcpDevice(u"X1"_s, u"datecs"_s, printer->port(), true));
    HomeController *home = start();
    QM_TRY(count(u"register"_s, u"X1"_s) == 1);

    // The editor stored and registered a new raw device: it counts as announced, so its link
    // coming up sends nothing more.
    const DeviceRecord added = tcpDevice(u"NEW"_s, u"direct"_s, raw.serverPort());
    insert(added);
    awaitTask(DeviceEditing::afterSave(home, added));
    QVERIFY(home->announcedIds().contains(u"NEW"_s));
    QCOMPARE(home->deviceList.value().size(), 2);
    QM_TRY(console->contains(u"[App] TCP register NEW — already registered, skipped"_s));
    QCOMPARE(count(u"register"_s, u"NEW"_s), 0);

    // An edited probed device is announced again only by its next keep-alive answer.
    DeviceRecord edited = home->deviceList.value().first();
    QCOMPARE(edited.value(u"serial_id"_s).toString(), u"X1"_s);
    awaitTask(DeviceEditing::afterSave(home, edited));
    QVERIFY(!home->announcedIds().contains(u"X1"_s) || count(u"register"_s, u"X1"_s) == 2);
    QM_TRY(count(u"register"_s, u"X1"_s) == 2);
}

void TestHomeController::disposeWithdrawsNothingAndGoesIdle()
{
    const QString folder = env->root() + u"/out"_s;
    QVERIFY(QDir().mkpath(folder));
    insert(pathDevice(u"PATH"_s, u"path"_s, folder));
    HomeController *home = start();
    QM_TRY(count(u"register"_s, u"PATH"_s) == 1);

    home->dispose();
    QM_TRY(service->openConnections() == 0);
    QTest::qWait(300);
    QCOMPARE(service->framesOf(u"unregister"_s).size(), 0);
    QVERIFY(!home->busy());
    QVERIFY(!home->executor()->keepAliveRunning());
    QVERIFY(home->presence.watched().isEmpty());
}

QTEST_MAIN(TestHomeController)
#include "tst_homecontroller.moc"
