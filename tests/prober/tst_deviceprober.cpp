#include "AwaitTask.h"
#include "ConsoleCapture.h"
#include "ProberTestKit.h"
#include "executor/SerialExecutor.h"
#include "executor/framing/Printec.h"
#include "platform/fake/FakeRfcommChannel.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using Kind = ShopLines::Kind;

namespace {

QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

// A scan that the test can watch while it runs: steps and results as they are reported, and the
// outcome once the task ends.
struct WatchedScan
{
    explicit WatchedScan(DeviceProber::Timings timings = testProberTimings()) : prober(timings) {}

    DeviceProber prober;
    QList<ProbeStep> steps;
    QList<ProbeResult> found;
    std::optional<QList<ProbeResult>> outcome;
    std::function<void(const ProbeStep &)> onStep;

    void start(const QStringList &lines, const QSet<QString> &leaveOut = {})
    {
        _follow(prober.scan(lines, leaveOut, [this](const ProbeResult &result) { found.append(result); },
                            [this](const ProbeStep &step) {
                                steps.append(step);
                                if (onStep)
                                    onStep(step);
                            }));
    }

private:
    QCoro::Task<> _follow(QCoro::Task<QList<ProbeResult>> task)
    {
        QList<ProbeResult> results = co_await task;
        outcome = results;
    }
};

// Every attempt is reported once, numbered from 0 without gaps, and the estimate only shrinks;
// when the scan has ended, the estimate equals the attempts made.
void verifyStepBookkeeping(const QList<ProbeStep> &steps, int lineCount)
{
    QVERIFY(!steps.isEmpty());
    QCOMPARE(steps.first().total, lineCount * DeviceProber::attemptsPerLine());
    for (qsizetype i = 0; i < steps.size(); ++i) {
        QCOMPARE(steps.at(i).index, int(i));
        if (i > 0)
            QVERIFY(steps.at(i).total <= steps.at(i - 1).total);
    }
}

} // namespace

class TestDeviceProber : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void discoveryFrames_data();
    void discoveryFrames();
    void identifyModel_data();
    void identifyModel();
    void oneDeviceOnOneLine_data();
    void oneDeviceOnOneLine();
    void shopOfLines();
    void stopClosesTheLineAtOnce();
    void bluetoothChannel_data();
    void bluetoothChannel();
};

void TestDeviceProber::discoveryFrames_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QByteArray>("frame");

    // The X frame as the printer's manual spells it; the others follow their framings with the
    // prober's fixed sequence numbers.
    QTest::newRow("datecsX") << u"datecsX"_s << hex("013030323b233030353a090530313c3d03");
    QTest::newRow("datecs") << u"datecs"_s << hex("0125205a090530303a3d03");
    QTest::newRow("tremol") << u"tremol"_s << hex("0223202132320a");
    QTest::newRow("pay_terminal") << u"pay_terminal"_s << hex("3e3d0000010604");
    QTest::newRow("printec") << u"printec"_s << *Printec::frame(Printec::handshake(1));
    QTest::newRow("another vendor's name: refused") << u"daisy"_s << QByteArray();
}

void TestDeviceProber::discoveryFrames()
{
    QFETCH(QString, protocol);
    QFETCH(QByteArray, frame);
    QString error;
    const std::optional<QByteArray> built = SerialExecutor::discoveryFrame(protocol, &error);
    QCOMPARE(built.value_or(QByteArray()), frame);
    QCOMPARE(built.has_value(), !frame.isEmpty());
    QCOMPARE(error, frame.isEmpty() ? u"unknown probe protocol: daisy"_s : QString());
}

void TestDeviceProber::identifyModel_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QString>("model"); // empty: none

    DatecsEmulator x(true);
    x.answers.insert(0x5A, {QByteArray("0\tFP-700MX \t4.01\t"), {}});
    const QByteArray xReply = x.replyFrame({0x23, 0x5A, QByteArray("\t"), true, true});
    DatecsEmulator classic(false);
    classic.answers.insert(0x5A, {QByteArray(" DP-25 ,1.00,date,1,serial"), {}});
    const QByteArray classicList = classic.replyFrame({0x21, 0x5A, {}, true, true});
    classic.answers.insert(0x5A, {QByteArray("0\tFMP-350X\t"), {}});
    const QByteArray classicTabs = classic.replyFrame({0x20, 0x5A, QByteArray("\t"), true, true});
    classic.answers.insert(0x5A, {QByteArray("DP-25,1.00,date"), {}});
    const QByteArray classicShortList = classic.replyFrame({0x21, 0x5A, {}, true, true});

    QTest::newRow("X: second TAB field, trimmed") << u"datecsX"_s << xReply << u"FP-700MX"_s;
    QTest::newRow("X: noise before the frame") << u"datecsX"_s << QByteArray("\x16\x16\xff") + xReply << u"FP-700MX"_s;
    QTest::newRow("X: cut short") << u"datecsX"_s << xReply.left(xReply.size() - 1) << QString();
    QTest::newRow("X: a comma list is not read") << u"datecsX"_s << classicList << QString();
    QTest::newRow("classic: first of five commas") << u"datecs"_s << classicList << u"DP-25"_s;
    QTest::newRow("classic: TAB fields") << u"datecs"_s << classicTabs << u"FMP-350X"_s;
    QTest::newRow("classic: fewer than five commas") << u"datecs"_s << classicShortList << QString();
    QTest::newRow("classic: a NAK") << u"datecs"_s << QByteArray(1, '\x15') << QString();

    QTest::newRow("tremol: fourth field")
        << u"tremol"_s << QByteArray("\x02\x3c\x20\x21TREMOL;1.01;ZK970020; M20 ;41\n") << u"M20"_s;
    QTest::newRow("tremol: three fields") << u"tremol"_s << QByteArray("\x02\x30\x20\x21" "A;B;C41\n") << QString();
    QTest::newRow("tremol: no line feed at the end")
        << u"tremol"_s << QByteArray("\x02\x3c\x20\x21TREMOL;1.01;ZK970020;M20;41") << QString();

    QTest::newRow("pay terminal: data up to the first NUL")
        << u"pay_terminal"_s << PayTerminalEmulator::frame(0x00, 0x00, QByteArray(" PAX S800 \0junk", 15))
        << u"PAX S800"_s;
    QTest::newRow("pay terminal: status not zero")
        << u"pay_terminal"_s << PayTerminalEmulator::frame(0x00, 0x05, QByteArray("PAX S800")) << QString();
    QTest::newRow("pay terminal: an event frame")
        << u"pay_terminal"_s << PayTerminalEmulator::frame(0x07, 0x00, QByteArray("PAX S800")) << QString();
    QTest::newRow("pay terminal: shorter than its length")
        << u"pay_terminal"_s << PayTerminalEmulator::frame(0x00, 0x00, QByteArray("PAX S800")).left(9) << QString();

    const QByteArray request = Printec::handshake(1);
    const QByteArray answer = PrintecEmulator::answerTo(request);
    QTest::newRow("printec: ACK, then the answer")
        << u"printec"_s << QByteArray(1, '\x06') + PrintecEmulator::frame(answer) << u"Verifone V200T"_s;
    QTest::newRow("printec: bad LRC") << u"printec"_s << PrintecEmulator::frame(answer, true) << QString();
    QTest::newRow("printec: a request, not an answer")
        << u"printec"_s << PrintecEmulator::frame(request) << QString();
    QTest::newRow("printec: a hold request")
        << u"printec"_s << PrintecEmulator::frame(PrintecEmulator::holdRequest("001")) << QString();
    QTest::newRow("unknown protocol") << u"daisy"_s << xReply << QString();
}

void TestDeviceProber::identifyModel()
{
    QFETCH(QString, protocol);
    QFETCH(QByteArray, received);
    QFETCH(QString, model);
    const std::optional<QString> got = SerialExecutor::identifyModel(protocol, received);
    QCOMPARE(got.value_or(QString()), model);
    QCOMPARE(got.has_value(), !model.isEmpty());
}

void TestDeviceProber::oneDeviceOnOneLine_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("baudRate");
    QTest::addColumn<QString>("protocol"); // empty: traffic without a match
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<QVariantMap>("preset"); // empty: none

    auto preset = [](const QString &type, const QString &vendor, bool x, int baud, const QString &model) {
        return QVariantMap{{u"device_type"_s, type},   {u"vendor"_s, vendor},   {u"datecs_x"_s, x},
                           {u"port"_s, u"/dev/ttyUSB0"_s}, {u"baud_rate"_s, baud}, {u"model_name"_s, model}};
    };
    QTest::newRow("Datecs X at 115200: the first attempt")
        << Kind::datecsX << 115200 << u"datecsX"_s << u"FP-700MX"_s << 1
        << preset(u"serial"_s, u"datecs"_s, true, 115200, u"FP-700MX"_s);
    QTest::newRow("classic Datecs at 9600: on the second frame")
        << Kind::datecs << 9600 << u"datecs"_s << u"DP-150"_s << 19
        << preset(u"serial"_s, u"datecs"_s, false, 9600, u"DP-150"_s);
    QTest::newRow("Tremol at 19200") << Kind::tremol << 19200 << u"tremol"_s << u"M20"_s << 17
                                     << preset(u"serial"_s, u"tremol"_s, false, 19200, u"M20"_s);
    QTest::newRow("Tremol at 9600: the sixth speed, the last attempt")
        << Kind::tremol << 9600 << u"tremol"_s << u"M20"_s << 21
        << preset(u"serial"_s, u"tremol"_s, false, 9600, u"M20"_s);
    QTest::newRow("pay terminal at 115200") << Kind::payTerminal << 115200 << u"pay_terminal"_s << u"PAX S800"_s << 3
                                            << preset(u"pos"_s, u"datecs"_s, false, 115200, u"PAX S800"_s);
    QTest::newRow("Printec at 2400") << Kind::printec << 2400 << u"printec"_s << u"Verifone V200T"_s << 5
                                     << preset(u"pos"_s, u"dsk"_s, false, 2400, u"Verifone V200T"_s);
    QTest::newRow("garbage at 115200: no other speed tried")
        << Kind::garbage << 115200 << QString() << QString() << 4 << QVariantMap();
    QTest::newRow("silent line: every attempt, no result")
        << Kind::silent << 9600 << QString() << QString() << 21 << QVariantMap();
}

void TestDeviceProber::oneDeviceOnOneLine()
{
    QFETCH(Kind, kind);
    QFETCH(int, baudRate);
    QFETCH(QString, protocol);
    QFETCH(QString, model);
    QFETCH(int, attempts);
    QFETCH(QVariantMap, preset);

    ShopLines shop;
    FakeSerialBackend::Line &line = shop.put(u"/dev/ttyUSB0"_s, kind, baudRate);
    ConsoleCapture console;
    WatchedScan scan;
    scan.start({line.name});
    QTRY_VERIFY_WITH_TIMEOUT(scan.outcome.has_value(), 15000);

    QCOMPARE(scan.steps.size(), attempts);
    verifyStepBookkeeping(scan.steps, 1);
    QVERIFY(!line.open);
    QCOMPARE(line.opens, line.closes);
    for (const SerialLineSettings &settings : line.applied)
        QCOMPARE(settings, (SerialLineSettings{settings.baudRate, 8, SerialParity::none, 1}));

    const bool silent = kind == Kind::silent;
    QCOMPARE(scan.outcome->size(), silent ? 0 : 1);
    QCOMPARE(scan.found, *scan.outcome);
    if (silent) {
        QCOMPARE(line.opens, 6); // once per speed
        return;
    }
    const ProbeResult result = scan.outcome->first();
    QCOMPARE(result.port, line.name);
    QCOMPARE(result.baudRate, baudRate);
    QCOMPARE(result.protocol.value_or(QString()), protocol);
    QCOMPARE(result.modelName.value_or(QString()), model);
    QCOMPARE(result.toDevicePreset().value_or(QVariantMap()), preset);
    if (result.recognised())
        QVERIFY(console.contains(u"[Probe] /dev/ttyUSB0 @ %1 → %2: %3"_s.arg(baudRate).arg(protocol, model)));
    else
        QVERIFY(console.contains(u"[Probe] /dev/ttyUSB0 @ %1 — traffic but no match"_s.arg(baudRate)));

    if (kind == Kind::datecs) {
        // The refused frame, then the bare one, both with the prober's own sequence numbers.
        const DatecsEmulator::Request refused = shop.datecs.requests.at(shop.datecs.requests.size() - 2);
        const DatecsEmulator::Request bare = shop.datecs.requests.last();
        QCOMPARE(refused.seq, 0x20);
        QCOMPARE(refused.data, QByteArray("\t"));
        QCOMPARE(bare.seq, 0x21);
        QVERIFY(bare.data.isEmpty() && bare.checksumOk);
    }
    if (kind == Kind::printec) {
        // The terminal's answer was acknowledged once.
        QTRY_COMPARE(shop.printec.controls, QByteArray(1, '\x06'));
        QCOMPARE(shop.printec.messages.size(), 1);
    }
}

void TestDeviceProber::shopOfLines()
{
    ShopLines shop;
    shop.put(u"/dev/ttyS0"_s, Kind::silent, 9600);
    shop.put(u"/dev/ttyUSB0"_s, Kind::datecs, 9600);
    shop.put(u"/dev/ttyUSB1"_s, Kind::tremol, 19200);
    FakeSerialBackend::Line &used = shop.put(u"/dev/ttyUSB2"_s, Kind::datecsX, 115200);
    shop.put(u"/dev/ttyUSB3"_s, Kind::printec, 2400);
    shop.put(u"/dev/ttyUSB4"_s, Kind::garbage, 115200);
    FakeSerialBackend::Line &broken = shop.put(u"/dev/ttyUSB5"_s, Kind::silent, 9600);
    broken.openFails = true;
    broken.openError = SerialError{13, u"Permission denied"_s};
    shop.put(u"/dev/ttyACM0"_s, Kind::payTerminal, 115200);
    shop.put(u"/dev/ttyACM1"_s, Kind::datecsX, 115200);

    ConsoleCapture console;
    WatchedScan scan;
    int mostOpen = 0;
    scan.onStep = [&](const ProbeStep &) {
        int open = 0;
        for (const QString &name : shop.backend.enumerate())
            open += shop.backend.line(name).open ? 1 : 0;
        mostOpen = std::max(mostOpen, open);
    };
    scan.start(shop.backend.enumerate(), {u"/dev/ttyUSB2"_s});
    QTRY_VERIFY_WITH_TIMEOUT(scan.outcome.has_value(), 30000);

    // Found speed by speed, lines in their order within a speed.
    const QList<ProbeResult> expected{
        {u"/dev/ttyUSB4"_s, 115200, std::nullopt, std::nullopt},
        {u"/dev/ttyACM0"_s, 115200, u"pay_terminal"_s, u"PAX S800"_s},
        {u"/dev/ttyACM1"_s, 115200, u"datecsX"_s, u"FP-700MX"_s},
        {u"/dev/ttyUSB3"_s, 2400, u"printec"_s, u"Verifone V200T"_s},
        {u"/dev/ttyUSB1"_s, 19200, u"tremol"_s, u"M20"_s},
        {u"/dev/ttyUSB0"_s, 9600, u"datecs"_s, u"DP-150"_s},
    };
    QCOMPARE(*scan.outcome, expected);
    QCOMPARE(scan.found, expected);

    // The line in use is never opened; the one that cannot be opened is tried once and logged.
    QCOMPARE(used.constructs, 0);
    QCOMPARE(broken.opens, 1);
    QVERIFY(console.contains(u"[Probe] /dev/ttyUSB5 failed to open: Permission denied (error 13)"_s));
    QVERIFY(console.contains(u"[Probe] /dev/ttyUSB5 — cannot open, leaving it out"_s));

    // 8 lines make 168 attempts at most. After the first speed the broken line is out with none,
    // the garbage line with 4, the terminal with 3 and the X printer with 1: 168 - 21 - 17 - 18 -
    // 20. At the last attempt the Printec (5) and the Tremol (17) are out too: 92 - 16 - 4. The
    // classic printer then leaves with 19 of its 21, and the 70 attempts made are the whole scan.
    verifyStepBookkeeping(scan.steps, 8);
    const auto firstAt = [&scan](int baudRate) {
        for (const ProbeStep &step : scan.steps)
            if (step.baudRate == baudRate)
                return step;
        return ProbeStep();
    };
    QCOMPARE(firstAt(2400).total, 92);
    QCOMPARE(scan.steps.last().total, 72);
    QCOMPARE(scan.steps.size(), 70);
    for (const ProbeStep &step : scan.steps)
        QVERIFY(step.port != u"/dev/ttyUSB5"_s && step.port != u"/dev/ttyUSB2"_s);
    // One line at a time, and every line closed at the end.
    QCOMPARE(mostOpen, 1);
    for (const QString &name : shop.backend.enumerate())
        QVERIFY2(!shop.backend.line(name).open, qPrintable(name));
}

void TestDeviceProber::stopClosesTheLineAtOnce()
{
    ShopLines shop;
    FakeSerialBackend::Line &printer = shop.put(u"/dev/ttyUSB0"_s, Kind::datecsX, 115200);
    FakeSerialBackend::Line &quiet = shop.put(u"/dev/ttyUSB1"_s, Kind::silent, 9600);
    FakeSerialBackend::Line &later = shop.put(u"/dev/ttyUSB2"_s, Kind::silent, 9600);

    WatchedScan scan;
    bool openBeforeStop = false;
    bool openAfterStop = true;
    scan.onStep = [&](const ProbeStep &step) {
        if (step.port == quiet.name && step.protocol == u"datecs"_s) {
            // Stop during the wait of the line's second attempt.
            QTimer::singleShot(0, [&] {
                openBeforeStop = quiet.open;
                scan.prober.stop();
                openAfterStop = quiet.open;
            });
        }
    };
    scan.start({printer.name, quiet.name, later.name});
    QTRY_VERIFY(scan.outcome.has_value());

    QVERIFY(openBeforeStop);
    QVERIFY(!openAfterStop);
    QCOMPARE(scan.outcome->size(), 1);
    QCOMPARE(scan.outcome->first().modelName, std::optional<QString>(u"FP-700MX"_s));
    QCOMPARE(scan.steps.last().port, quiet.name);
    QCOMPARE(later.opens, 0);
    QCOMPARE(quiet.opens, quiet.closes);
    QVERIFY(!printer.open && !quiet.open);
}

void TestDeviceProber::bluetoothChannel_data()
{
    QTest::addColumn<bool>("answers");
    QTest::newRow("a printer answers") << true;
    QTest::newRow("nothing answers: tried at one speed only") << false;
}

void TestDeviceProber::bluetoothChannel()
{
    QFETCH(bool, answers);
    ShopLines shop;
    FakeRfcommChannel channel;
    Seam<RfcommChannel>::override(&channel);
    auto restore = qScopeGuard([] { Seam<RfcommChannel>::override(nullptr); });
    const QString address = u"00:11:22:33:44:55"_s;
    // The component opens and closes every channel; a write reaches the printer when one is there.
    channel.autoAnswer = [&](const FakeRfcommChannel::Request &request) -> std::optional<RfcommChannel::Reply> {
        if (request.method == u"write"_s && answers)
            shop.datecsX.receive(request.arguments.value(u"data"_s).toByteArray());
        return RfcommChannel::Reply{true, true, {}};
    };
    QObject::connect(&shop.datecsX.stream, &ReplyStream::chunk, &channel, [&](const QByteArray &bytes) {
        channel.sendEvent(QVariantMap{{u"address"_s, address}, {u"data"_s, bytes}});
        channel.sendEvent(QVariantMap{{u"address"_s, u"AA:BB:CC:DD:EE:FF"_s}, {u"data"_s, QByteArray("noise")}});
    });

    WatchedScan scan;
    scan.start({u"bt:"_s + address});
    QTRY_VERIFY_WITH_TIMEOUT(scan.outcome.has_value(), 10000);

    QCOMPARE(scan.steps.size(), answers ? 1 : 4);
    verifyStepBookkeeping(scan.steps, 1);
    QCOMPARE(scan.outcome->size(), answers ? 1 : 0);
    if (answers)
        QCOMPARE(scan.outcome->first().modelName, std::optional<QString>(u"FP-700MX"_s));
    QStringList methods;
    for (const FakeRfcommChannel::Request &request : channel.requests)
        methods.append(request.method);
    QCOMPARE(methods.first(), u"open"_s);
    QCOMPARE(methods.last(), u"close"_s);
    QCOMPARE(methods.count(u"open"_s), 1);
}

QTEST_GUILESS_MAIN(TestDeviceProber)
#include "tst_deviceprober.moc"
