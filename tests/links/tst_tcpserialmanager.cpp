#include "AwaitTask.h"
#include "ConsoleCapture.h"
#include "EmulatorServer.h"
#include "FiscalEmulators.h"
#include "LinkTestSupport.h"
#include "executor/SerialExecutor.h"
#include "links/TcpSerialManager.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A Datecs printer's LAN module on a loopback port.
struct Printer
{
    explicit Printer(bool x = false)
        : server(x ? DeviceKind::datecsX : DeviceKind::datecs, [x] { return std::make_unique<DatecsEmulator>(x); })
    {
        started = server.listen();
    }
    QString target() const { return TcpSerialManager::targetFor(QStringLiteral("127.0.0.1"), server.port()); }
    DatecsEmulator *emulator() const { return static_cast<DatecsEmulator *>(server.latest()); }

    EmulatorServer server;
    bool started = false;
};

struct Rig
{
    ManualClock clock;
    LinkEvents events;
    std::unique_ptr<TcpSerialManager> manager;

    explicit Rig(std::function<void(LinkTimings &)> adjust = {})
    {
        LinkTimings timings = manualTimings(clock);
        if (adjust)
            adjust(timings);
        manager = std::make_unique<TcpSerialManager>(timings);
        events.attach(*manager);
    }
};

DeviceRecord tcpRecord(const QString &serial, const QString &target, const QVariantMap &extra = {})
{
    DeviceRecord device = serialRecord(serial, QString(), extra);
    device.insert(QStringLiteral("raw_path"), target);
    return device;
}

// A loopback port nobody listens on.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

class TestTcpSerialManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseTarget_data();
    void parseTarget();
    void targetForReadsBack_data();
    void targetForReadsBack();
    void watches_data();
    void watches();
    void connectsAndCarriesBytes_data();
    void connectsAndCarriesBytes();
    void deviceClosingReportsDownAndReconnects();
    void unreachableLoggedOnceAndRetriedEveryThreeSeconds();
    void connectTimeout();
    void changedTargetDropsOldSocket();
    void disconnectDeviceAndDisposeAll();
    void executorCommandOverTcp();
};

void TestTcpSerialManager::parseTarget_data()
{
    QTest::addColumn<QVariant>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");

    QTest::newRow("default port") << QVariant(QStringLiteral("tcp:192.168.1.50")) << true << QStringLiteral("192.168.1.50") << 4999;
    QTest::newRow("host and port") << QVariant(QStringLiteral("tcp:192.168.1.50:4999")) << true << QStringLiteral("192.168.1.50") << 4999;
    QTest::newRow("prefix in any case") << QVariant(QStringLiteral("TCP:Printer.local:9100")) << true << QStringLiteral("Printer.local") << 9100;
    QTest::newRow("ipv6 in brackets") << QVariant(QStringLiteral("tcp:[fe80::1]:4999")) << true << QStringLiteral("fe80::1") << 4999;
    QTest::newRow("ipv6, no port") << QVariant(QStringLiteral("tcp:[fe80::1]")) << true << QStringLiteral("fe80::1") << 4999;
    QTest::newRow("blanks around") << QVariant(QStringLiteral("  tcp:host:1 \t")) << true << QStringLiteral("host") << 1;
    QTest::newRow("highest port") << QVariant(QStringLiteral("tcp:host:65535")) << true << QStringLiteral("host") << 65535;
    QTest::newRow("ipv6 without brackets splits at the last colon")
        << QVariant(QStringLiteral("tcp:fe80::1")) << true << QStringLiteral("fe80:") << 1;

    const QStringList invalid{QStringLiteral("tcp:"), QStringLiteral("tcp::4999"), QStringLiteral("tcp:host:"),
                              QStringLiteral("tcp:host:0"), QStringLiteral("tcp:host:65536"), QStringLiteral("tcp:host:abc"),
                              QStringLiteral("tcp:host:+80"), QStringLiteral("tcp:host:99999999999"),
                              QStringLiteral("tcp:[]:4999"), QStringLiteral("tcp:[::1]x"), QStringLiteral("tcp:[::1]:"),
                              QStringLiteral("tcp:[::1"), QStringLiteral("udp:host:1"), QStringLiteral("host:1"), QString()};
    for (const QString &text : invalid)
        QTest::newRow(qPrintable(QStringLiteral("refused: \"%1\"").arg(text))) << QVariant(text) << false << QString() << 0;
    QTest::newRow("refused: missing") << QVariant() << false << QString() << 0;
}

void TestTcpSerialManager::parseTarget()
{
    QFETCH(QVariant, text);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    QFETCH(int, port);
    const std::optional<TcpSerialManager::Target> target = TcpSerialManager::parseTarget(text);
    QCOMPARE(target.has_value(), valid);
    if (valid) {
        QCOMPARE(target->host, host);
        QCOMPARE(int(target->port), port);
    }
}

void TestTcpSerialManager::targetForReadsBack_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("text");

    QTest::newRow("ipv6") << "fe80::1" << 4999 << "tcp:fe80::1:4999";
    QTest::newRow("ipv6 with a numeric zone index") << "fe80::1%1" << 9100 << "tcp:fe80::1%1:9100";
    // Found by fuzzing: the port took the place of a "%0" in the host.
    QTest::newRow("placeholder-like host") << "%0::1" << 4999 << "tcp:%0::1:4999";
}

void TestTcpSerialManager::targetForReadsBack()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, text);
    QCOMPARE(TcpSerialManager::targetFor(host, port), text);
    QCOMPARE(TcpSerialManager::parseTarget(text), (TcpSerialManager::Target{host, quint16(port)}));
}

void TestTcpSerialManager::watches_data()
{
    QTest::addColumn<DeviceRecord>("device");
    QTest::addColumn<bool>("expected");
    const DeviceRecord base = tcpRecord(QStringLiteral("D"), QStringLiteral("tcp:10.0.0.5"));
    auto with = [&](const QString &key, const QVariant &value) {
        DeviceRecord d = base;
        d.insert(key, value);
        return d;
    };
    QTest::newRow("serial") << base << true;
    QTest::newRow("pos") << with(QStringLiteral("device_type"), QStringLiteral("pos")) << true;
    QTest::newRow("inactive") << with(QStringLiteral("is_active"), false) << false;
    QTest::newRow("share") << with(QStringLiteral("device_type"), QStringLiteral("share")) << false;
    QTest::newRow("path not a target") << with(QStringLiteral("raw_path"), QStringLiteral("C:/out")) << false;
    QTest::newRow("bad port") << with(QStringLiteral("raw_path"), QStringLiteral("tcp:host:0")) << false;
}

void TestTcpSerialManager::watches()
{
    QFETCH(DeviceRecord, device);
    QFETCH(bool, expected);
    TcpSerialManager manager;
    QCOMPARE(manager.watches(device), expected);
}

void TestTcpSerialManager::connectsAndCarriesBytes_data()
{
    QTest::addColumn<QString>("serial");
    QTest::newRow("plain name") << QStringLiteral("DEV-1");
    // A name is the user's text: a "%2" in it must not take the host's place in the log line.
    QTest::newRow("name with a placeholder") << QStringLiteral("DEV-%2");
}

void TestTcpSerialManager::connectsAndCarriesBytes()
{
    QFETCH(QString, serial);
    ConsoleCapture console;
    Printer printer;
    QVERIFY(printer.started);
    Rig rig;
    const DeviceRecord device = tcpRecord(serial, printer.target());
    rig.manager->init({device});
    QVERIFY(rig.manager->isConnecting(serial));
    QTRY_COMPARE(rig.events.events, QStringList{QStringLiteral("up:") + serial});
    QCOMPARE(rig.events.upRecords, QList<DeviceRecord>{device});
    QVERIFY(rig.manager->isConnected(serial));
    QCOMPARE(rig.manager->statusTable().value(), (QMap<QString, bool>{{serial, true}}));
    QVERIFY(console.lines.contains(QStringLiteral("[TCP] Connected ") + serial + QStringLiteral(" to 127.0.0.1:") + QString::number(printer.server.port())));

    ReplyStream *stream = rig.manager->getStream(serial);
    QVERIFY(stream);
    QSignalSpy chunks(stream, &ReplyStream::chunk);
    QTRY_VERIFY(printer.emulator()); // the printer's side has accepted
    printer.emulator()->answers.insert(0x4A, {QByteArray("AB"), {}});
    DatecsEmulator::Request request;
    request.seq = 0x21;
    request.cmd = 0x4A;
    const QByteArray reply = printer.emulator()->replyFrame(request);
    // A classic frame for SEQ 0x21, command 0x4A, no data.
    rig.manager->writeSync(serial, QByteArray::fromHex("0124214a053030393403"));
    QTRY_COMPARE(printer.emulator()->requests.size(), 1);
    QVERIFY(printer.emulator()->requests.at(0).checksumOk);
    const auto received = [&chunks] {
        QByteArray all;
        for (const QList<QVariant> &chunk : chunks)
            all += chunk.at(0).toByteArray();
        return all;
    };
    QTRY_COMPARE(received(), reply);

    // Checks leave a working link alone.
    rig.manager->_check();
    QVERIFY(!rig.manager->isConnecting(serial));
    QCOMPARE(printer.server.connectionsAccepted(), 1);
}

void TestTcpSerialManager::deviceClosingReportsDownAndReconnects()
{
    ConsoleCapture console;
    Printer printer;
    Rig rig;
    rig.manager->init({tcpRecord(QStringLiteral("DEV-1"), printer.target())});
    QTRY_COMPARE(rig.events.events.size(), 1);

    printer.server.dropConnections();
    QTRY_COMPARE(rig.events.events, (QStringList{QStringLiteral("up:DEV-1"), QStringLiteral("down:DEV-1")}));
    QVERIFY(console.lines.contains(QStringLiteral("[TCP] DEV-1 closed by the device")));
    QVERIFY(!rig.manager->isConnected(QStringLiteral("DEV-1")));
    QVERIFY(!rig.manager->getStream(QStringLiteral("DEV-1")));

    // A lost connection is retried at the very next check.
    rig.manager->_check();
    QTRY_COMPARE(rig.events.events.size(), 3);
    QCOMPARE(rig.events.events.last(), QStringLiteral("up:DEV-1"));
    QTRY_COMPARE(printer.server.connectionsAccepted(), 2);
}

void TestTcpSerialManager::unreachableLoggedOnceAndRetriedEveryThreeSeconds()
{
    ConsoleCapture console;
    const quint16 port = closedPort();
    Rig rig;
    const QString serial = QStringLiteral("DEV-1");
    rig.manager->init({tcpRecord(serial, TcpSerialManager::targetFor(QStringLiteral("127.0.0.1"), port))});
    QTRY_COMPARE(rig.events.events, QStringList{QStringLiteral("down:DEV-1")});
    const QString prefix = QStringLiteral("[TCP] DEV-1 unreachable at 127.0.0.1:%1 (").arg(port);

    for (int round = 0; round < 3; ++round) {
        rig.clock.advance(2'999ms);
        rig.manager->_check();
        QVERIFY(!rig.manager->isConnecting(serial));
        rig.clock.advance(1ms);
        rig.manager->_check();
        QVERIFY(rig.manager->isConnecting(serial));
        QTRY_VERIFY(!rig.manager->isConnecting(serial));
    }
    int logged = 0;
    for (const QString &line : console.lines)
        logged += line.startsWith(prefix) ? 1 : 0;
    QCOMPARE(logged, 1);
    QCOMPARE(rig.events.events.size(), 1);
}

void TestTcpSerialManager::connectTimeout()
{
    // A listener whose queue of not yet accepted connections is full: the kernel drops further
    // connection requests, so a connect neither succeeds nor fails.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(listener >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    QCOMPARE(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    const quint16 port = ntohs(address.sin_port);
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    fillers.push_back(std::make_unique<QTcpSocket>());
    fillers.back()->connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(fillers.back()->waitForConnected(1000));

    ConsoleCapture console;
    Rig rig([](LinkTimings &timings) { timings.connectTimeout = 300ms; });
    rig.manager->init({tcpRecord(QStringLiteral("DEV-1"), TcpSerialManager::targetFor(QStringLiteral("127.0.0.1"), port))});
    QTRY_COMPARE(rig.events.events, QStringList{QStringLiteral("down:DEV-1")});
    QVERIFY(console.lines.contains(
        QStringLiteral("[TCP] DEV-1 unreachable at 127.0.0.1:%1 (no connection within 0.3 s)").arg(port)));
    ::close(listener);
}

void TestTcpSerialManager::changedTargetDropsOldSocket()
{
    ConsoleCapture console;
    Printer first;
    Printer second;
    Rig rig;
    rig.manager->init({tcpRecord(QStringLiteral("DEV-1"), first.target())});
    QTRY_COMPARE(rig.events.events.size(), 1);

    const DeviceRecord moved = tcpRecord(QStringLiteral("DEV-1"), second.target());
    rig.manager->init({moved});
    QVERIFY(console.lines.contains(QStringLiteral("[TCP] DEV-1 target changed or gone — dropping the old socket")));
    QCOMPARE(rig.events.events, (QStringList{QStringLiteral("up:DEV-1"), QStringLiteral("down:DEV-1")}));
    QTRY_COMPARE(rig.events.events.size(), 3);
    QCOMPARE(rig.events.upRecords.last(), moved);
    QTRY_COMPARE(first.server.connectionsOpen(), 0);
    QTRY_COMPARE(second.server.connectionsAccepted(), 1);

    // A device that left the list is dropped as well.
    rig.manager->init({});
    QCOMPARE(rig.events.events.last(), QStringLiteral("down:DEV-1"));
    QTRY_COMPARE(second.server.connectionsOpen(), 0);
}

void TestTcpSerialManager::disconnectDeviceAndDisposeAll()
{
    Printer printer;
    Rig rig;
    rig.manager->init({tcpRecord(QStringLiteral("DEV-1"), printer.target()), tcpRecord(QStringLiteral("DEV-2"), printer.target())});
    QTRY_COMPARE(rig.events.events.size(), 2);

    rig.manager->disconnectDevice(QStringLiteral("DEV-1"));
    QCOMPARE(rig.events.events.last(), QStringLiteral("down:DEV-1"));
    QCOMPARE(rig.manager->statusTable().value(), (QMap<QString, bool>{{QStringLiteral("DEV-2"), true}}));
    QCOMPARE(rig.manager->watchedDevices().size(), 1);
    QTRY_COMPARE(printer.server.connectionsOpen(), 1);

    QSignalSpy published(&rig.manager->statusTable(), &ObservableBase::changed);
    rig.manager->disposeAll();
    QCOMPARE(rig.events.events.size(), 3);
    QVERIFY(rig.manager->statusTable().value().isEmpty());
    QCOMPARE(published.size(), 1);
    QVERIFY(!rig.manager->getStream(QStringLiteral("DEV-2")));
    QTRY_COMPARE(printer.server.connectionsOpen(), 0);
}

void TestTcpSerialManager::executorCommandOverTcp()
{
    Printer printer(true);
    Rig rig;
    const DeviceRecord device = tcpRecord(QStringLiteral("DEV-X"), printer.target(), {{QStringLiteral("datecs_x"), true}});
    rig.manager->init({device});
    QTRY_VERIFY(rig.manager->isConnected(QStringLiteral("DEV-X")));
    QTRY_VERIFY(printer.emulator());
    printer.emulator()->answers.insert(0x5A, {QByteArray("0\tFP-700MX\t"), QByteArray(8, '\x82')});

    SerialExecutor executor({rig.manager.get()}, nullptr);
    executor.updateDevices({device});
    const Ask ask{{QStringLiteral("command"), QStringLiteral("ask")}, {QStringLiteral("cmd"), 0x5A}, {QStringLiteral("data"), QStringLiteral("CQ==")}};
    const CommandResult result = awaitTask(executor.handleAsk(QStringLiteral("DEV-X"), ask));
    QCOMPARE(result.value(QStringLiteral("status")).toString(), QStringLiteral("OK"));
    QCOMPARE(result.value(QStringLiteral("answer")).toList(), byteList("0\tFP-700MX\t"));
    QCOMPARE(result.value(QStringLiteral("status_bytes")).toList(), byteList(QByteArray(8, '\x82')));
    QCOMPARE(printer.emulator()->requests.size(), 1);
    QCOMPARE(printer.emulator()->requests.at(0).data, QByteArray("\t"));
    QVERIFY(printer.emulator()->requests.at(0).checksumOk && printer.emulator()->requests.at(0).lengthOk);

    // Without its link the device is answered "not_connected".
    rig.manager->disconnectDevice(QStringLiteral("DEV-X"));
    const CommandResult down = awaitTask(executor.handleAsk(QStringLiteral("DEV-X"), ask));
    QCOMPARE(down.value(QStringLiteral("message")).toString(), QStringLiteral("not_connected"));
}

QTEST_GUILESS_MAIN(TestTcpSerialManager)
#include "tst_tcpserialmanager.moc"
