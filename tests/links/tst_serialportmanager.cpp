#include "AwaitTask.h"
#include "ConsoleCapture.h"
#include "FiscalEmulators.h"
#include "LinkTestSupport.h"
#include "executor/SerialExecutor.h"
#include "links/SerialLineWriter.h"
#include "links/SerialPortManager.h"
#include "links/SerialPortScanner.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeRfcommChannel.h"
#include "platform/fake/FakeSerialBackend.h"

#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(SerialError)
Q_DECLARE_METATYPE(SerialLineSettings)

namespace {

const QString kUsb0 = QStringLiteral("/dev/ttyUSB0");

// A serial manager on the fake serial library and a manual clock.
struct Rig
{
    FakeSerialBackend backend;
    ScopedSeam<SerialBackend> seam{&backend};
    FakeRfcommChannel rfcomm;
    ScopedSeam<RfcommChannel> rfcommSeam{&rfcomm};
    ManualClock clock;
    LinkEvents events;
    std::unique_ptr<SerialPortManager> manager;

    explicit Rig(std::function<void(LinkTimings &)> adjust = {})
    {
        LinkTimings timings = manualTimings(clock);
        if (adjust)
            adjust(timings);
        manager = std::make_unique<SerialPortManager>(timings);
        events.attach(*manager);
    }

    // One periodic check, then the opening steps it queued.
    void check()
    {
        manager->_check();
        runQueued();
    }
};

QStringList linesStarting(const ConsoleCapture &console, const QString &prefix)
{
    QStringList found;
    for (const QString &line : console.lines)
        if (line.startsWith(prefix))
            found.append(line);
    return found;
}

} // namespace

class TestSerialPortManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isSerialDevice_data();
    void isSerialDevice();
    void lineSettingsOptional_data();
    void lineSettingsOptional();
    void lineAppearsOpensAndReportsUpOnce();
    void vanishingLineReportsDownAndReopens();
    void busyLineWaitsThirtySeconds_data();
    void busyLineWaitsThirtySeconds();
    void failuresRetriedAndThrottled_data();
    void failuresRetriedAndThrottled();
    void usbCdcLineKeepsRunning_data();
    void usbCdcLineKeepsRunning();
    void lineSettingsFromRecord_data();
    void lineSettingsFromRecord();
    void editingWorkingDeviceReopensWithoutReport();
    void connectDeviceOpensNewDeviceAtOnce();
    void disconnectAndDisposeMakeNoReports();
    void lineGivenBackWhenRecordNoLongerUsesIt_data();
    void lineGivenBackWhenRecordNoLongerUsesIt();
    void disposeCancelsQueuedOpening();
    void writeLineGoesThroughTheLine();
    void executorCommandOverTheLine();
    void periodicTimerDrivesChecks();
    void bluetoothPortStaysDown();
    void scanAddsExtraPorts();
};

void TestSerialPortManager::isSerialDevice_data()
{
    QTest::addColumn<DeviceRecord>("device");
    QTest::addColumn<bool>("expected");
    const DeviceRecord base = serialRecord(QStringLiteral("D"), kUsb0);
    auto with = [&](const QString &key, const QVariant &value) {
        DeviceRecord d = base;
        d.insert(key, value);
        return d;
    };
    DeviceRecord noPort = base;
    noPort.remove(QStringLiteral("port"));
    QTest::newRow("serial") << base << true;
    QTest::newRow("pos") << with(QStringLiteral("device_type"), QStringLiteral("pos")) << true;
    QTest::newRow("active as 1") << with(QStringLiteral("is_active"), 1) << true;
    QTest::newRow("bt port") << with(QStringLiteral("port"), QStringLiteral("BT:00:11")) << true;
    QTest::newRow("path device") << with(QStringLiteral("device_type"), QStringLiteral("path")) << false;
    QTest::newRow("bluetooth type") << with(QStringLiteral("device_type"), QStringLiteral("bluetooth")) << false;
    QTest::newRow("inactive") << with(QStringLiteral("is_active"), false) << false;
    QTest::newRow("blank port") << with(QStringLiteral("port"), QStringLiteral("  ")) << false;
    QTest::newRow("no port") << noPort << false;
}

void TestSerialPortManager::isSerialDevice()
{
    QFETCH(DeviceRecord, device);
    QFETCH(bool, expected);
    QCOMPARE(SerialPortManager::isSerialDevice(device), expected);
}

void TestSerialPortManager::lineSettingsOptional_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("expected");
    QTest::newRow("ttyACM0") << QStringLiteral("/dev/ttyACM0") << true;
    QTest::newRow("lower case acm") << QStringLiteral("/dev/ttyacm3") << true;
    QTest::newRow("mac cu modem") << QStringLiteral("/dev/cu.usbmodem14101") << true;
    QTest::newRow("mac tty modem") << QStringLiteral("/dev/tty.usbmodemX") << true;
    QTest::newRow("ttyUSB0") << QStringLiteral("/dev/ttyUSB0") << false;
    QTest::newRow("COM3") << QStringLiteral("COM3") << false;
}

void TestSerialPortManager::lineSettingsOptional()
{
    QFETCH(QString, port);
    QFETCH(bool, expected);
    QCOMPARE(SerialPortManager::lineSettingsOptional(port), expected);
}

void TestSerialPortManager::lineAppearsOpensAndReportsUpOnce()
{
    ConsoleCapture console;
    Rig rig;
    FakeSerialBackend::Line &line = rig.backend.addLine(kUsb0);
    line.present = false;
    const DeviceRecord device = serialRecord(QStringLiteral("DEV-1"), kUsb0);
    QSignalSpy published(&rig.manager->statusTable(), &ObservableBase::changed);

    rig.manager->init({device});
    runQueued();
    QCOMPARE(rig.events.events, QStringList{QStringLiteral("down:DEV-1")});
    QCOMPARE(rig.manager->statusTable().value(), (QMap<QString, bool>{{QStringLiteral("DEV-1"), false}}));
    rig.check();
    rig.check();
    QCOMPARE(rig.events.events.size(), 1);
    QCOMPARE(published.size(), 1);
    QCOMPARE(line.constructs, 0);

    line.present = true;
    rig.check();
    QCOMPARE(line.opens, 1);
    QVERIFY(line.open);
    QCOMPARE(line.applied, QList<SerialLineSettings>{SerialLineSettings{}});
    QCOMPARE(rig.events.events, (QStringList{QStringLiteral("down:DEV-1"), QStringLiteral("up:DEV-1")}));
    QCOMPARE(rig.events.upRecords, QList<DeviceRecord>{device});
    QCOMPARE(rig.manager->statusTable().value(), (QMap<QString, bool>{{QStringLiteral("DEV-1"), true}}));
    QVERIFY(rig.manager->isLineOpen(QStringLiteral("DEV-1")));
    QVERIFY(rig.manager->getStream(QStringLiteral("DEV-1")));
    QVERIFY(line.reader);
    QCOMPARE(line.reader->timeoutMs, 500);
    QVERIFY(console.contains(QStringLiteral("[SerialPort] /dev/ttyUSB0 present — connecting")));
    QVERIFY(console.lines.contains(QStringLiteral("[SerialPort] Opened /dev/ttyUSB0 (115200 8None1)")));

    rig.check();
    rig.check();
    QCOMPARE(line.opens, 1);
    QCOMPARE(rig.events.events.size(), 2);
    QCOMPARE(published.size(), 2);
}

void TestSerialPortManager::vanishingLineReportsDownAndReopens()
{
    Rig rig;
    FakeSerialBackend::Line &line = rig.backend.addLine(kUsb0);
    rig.manager->init({serialRecord(QStringLiteral("DEV-1"), kUsb0)});
    runQueued();
    QCOMPARE(rig.events.events, QStringList{QStringLiteral("up:DEV-1")});

    ReplyStream *stream = rig.manager->getStream(QStringLiteral("DEV-1"));
    QVERIFY(stream);
    QSignalSpy chunks(stream, &ReplyStream::chunk);
    rig.backend.feed(kUsb0, "\x01\x02");
    QVERIFY(chunks.wait());
    QCOMPARE(chunks.at(0).at(0).toByteArray(), QByteArray("\x01\x02"));

    QPointer<FakeSerialReader> reader = line.reader;
    line.present = false;
    rig.check();
    QCOMPARE(rig.events.events, (QStringList{QStringLiteral("up:DEV-1"), QStringLiteral("down:DEV-1")}));
    QCOMPARE(line.closes, 1);
    QCOMPARE(line.frees, 1);
    QVERIFY(!reader); // closed and gone
    QVERIFY(!rig.manager->isLineOpen(QStringLiteral("DEV-1")));
    QVERIFY(!rig.manager->getStream(QStringLiteral("DEV-1")));
    // The old listener hears nothing more, even once the line is back.
    line.present = true;
    rig.check();
    QCOMPARE(line.opens, 2);
    QCOMPARE(rig.events.events.last(), QStringLiteral("up:DEV-1"));
    rig.backend.feed(kUsb0, "\x03");
    QSignalSpy fresh(rig.manager->getStream(QStringLiteral("DEV-1")), &ReplyStream::chunk);
    QVERIFY(fresh.wait());
    QCOMPARE(chunks.size(), 1);
}

void TestSerialPortManager::busyLineWaitsThirtySeconds_data()
{
    QTest::addColumn<SerialError>("error");
    QTest::newRow("errno 16") << SerialError{16, QStringLiteral("Device or resource busy")};
    QTest::newRow("busy in the text") << SerialError{5, QStringLiteral("Port is BUSY")};
}

void TestSerialPortManager::busyLineWaitsThirtySeconds()
{
    QFETCH(SerialError, error);
    ConsoleCapture console;
    Rig rig;
    FakeSerialBackend::Line &line = rig.backend.addLine(kUsb0);
    line.openFails = true;
    line.openError = error;
    const QString busyLine = QStringLiteral(
        "[SerialPort] /dev/ttyUSB0 busy (errno 16) — another process holds it (brltty? ModemManager?). Check with: "
        "fuser -v /dev/ttyUSB0 ; systemctl is-active ModemManager brltty. Retrying in 30 s.");

    rig.manager->init({serialRecord(QStringLiteral("DEV-1"), kUsb0)});
    runQueued();
    QCOMPARE(line.opens, 1);
    QVERIFY(!line.open);
    QCOMPARE(line.frees, 1);
    QCOMPARE(console.lines.count(busyLine), 1);
    QVERIFY(linesStarting(console, QStringLiteral("[SerialPort] Opening")).isEmpty());

    rig.clock.advance(29'999ms);
    rig.check();
    QCOMPARE(line.opens, 1);
    rig.clock.advance(1ms);
    rig.check();
    QCOMPARE(line.opens, 2);
    QCOMPARE(console.lines.count(busyLine), 2);
    QCOMPARE(rig.events.events, QStringList{QStringLiteral("down:DEV-1")});
}

void TestSerialPortManager::failuresRetriedAndThrottled_data()
{
    QTest::addColumn<int>("failure"); // 0 constructing, 1 opening, 2 opening without error, 3 applying
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<bool>("hint");
    QTest::newRow("constructing") << 0 << QStringLiteral("Constructing") << QStringLiteral("No such device (error 19)") << false;
    QTest::newRow("opening") << 1 << QStringLiteral("Opening") << QStringLiteral("Input/output error (error 5)") << false;
    QTest::newRow("opening, no library error")
        << 2 << QStringLiteral("Opening") << QStringLiteral("openReadWrite returned false (error -1)") << false;
    QTest::newRow("applying") << 3 << QStringLiteral("Applying (115200 baud, 8 bits, None parity, 1 stop) to")
                              << QStringLiteral("Input/output error (error 5)") << true;
}

void TestSerialPortManager::failuresRetriedAndThrottled()
{
    QFETCH(int, failure);
    QFETCH(QString, stage);
    QFETCH(QString, errorText);
    QFETCH(bool, hint);

    ConsoleCapture console;
    Rig rig;
    FakeSerialBackend::Line &line = rig.backend.addLine(kUsb0);
    switch (failure) {
    case 0:
        line.constructError = SerialError{19, QStringLiteral("No such device")};
        break;
    case 1:
        line.openFails = true;
        line.openError = SerialError{5, QStringLiteral("Input/output error")};
        break;
    case 2:
        line.openFails = true;
        break;
    case 3:
        line.applyFails = true;
        line.applyError = SerialError{5, QStringLiteral("Input/output error")};
        break;
    }

    rig.manager->init({serialRecord(QStringLiteral("DEV-1"), kUsb0)});
    runQueued();
    QCOMPARE(line.constructs, 1);
    for (int attempt = 2; attempt <= 40; ++attempt) {
        rig.clock.advance(1'999ms);
        rig.check();
        QCOMPARE(line.constructs, attempt - 1); // not before 2 s
        rig.clock.advance(1ms);
        rig.check();
        QCOMPARE(line.constructs, attempt);
    }
    QCOMPARE(line.frees, failure == 0 ? 0 : 40); // every failed port object is freed
    QVERIFY(!line.open);

    const QStringList failures = linesStarting(console, QStringLiteral("[SerialPort] %1 /dev/ttyUSB0 failed").arg(stage));
    QCOMPARE(failures.size(), 5);
    const QList<int> logged{1, 2, 3, 20, 40};
    for (int i = 0; i < logged.size(); ++i) {
        const QString first = QStringLiteral("[SerialPort] %1 /dev/ttyUSB0 failed (attempt %2, retry in 2s): %3")
                                  .arg(stage)
                                  .arg(logged.at(i))
                                  .arg(errorText);
        QCOMPARE(failures.at(i).section(u'\n', 0, 0), first);
        const bool withHint = hint && logged.at(i) >= 20;
        QCOMPARE(failures.at(i).contains(u'\n'), withHint);
        if (withHint)
            QVERIFY(failures.at(i).section(u'\n', 1).startsWith(
                QStringLiteral("[SerialPort] %1 attempts on this port. The call reads the port state").arg(logged.at(i))));
    }
    // "present — connecting" before the attempts with 0, 1, 2 and 20 failures behind them.
    QCOMPARE(console.lines.count(QStringLiteral("[SerialPort] /dev/ttyUSB0 present — connecting")), 4);
    QCOMPARE(rig.events.events, QStringList{QStringLiteral("down:DEV-1")});
}

void TestSerialPortManager::usbCdcLineKeepsRunning_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("keptOpen");
    QTest::newRow("USB CDC line") << QStringLiteral("/dev/ttyACM0") << true;
    QTest::newRow("USB serial adapter") << QStringLiteral("/dev/ttyUSB0") << false;
}

void TestSerialPortManager::usbCdcLineKeepsRunning()
{
    QFETCH(QString, port);
    QFETCH(bool, keptOpen);
    ConsoleCapture console;
    Rig rig;
    FakeSerialBackend::Line &line = rig.backend.addLine(port);
    line.applyFails = true;
    line.applyError = SerialError{25, QStringLiteral("Inappropriate ioctl for device")};

    rig.manager->init({serialRecord(QStringLiteral("DEV-1"), port)});
    runQueued();
    QCOMPARE(line.open, keptOpen);
    QCOMPARE(rig.manager->isLineOpen(QStringLiteral("DEV-1")), keptOpen);
    QCOMPARE(rig.events.events,
             QStringList{(keptOpen ? QStringLiteral("up:") : QStringLiteral("down:")) + QStringLiteral("DEV-1")});
    const QString tolerated = QStringLiteral(
        "[SerialPort] %1 opened; the driver would not take its line state yet (Inappropriate ioctl for device (error 25)). "
        "Continuing anyway with 115200 8None1 unapplied: a USB CDC link has no line settings, so they do not affect the bytes.")
                                  .arg(port);
    QCOMPARE(console.lines.contains(tolerated), keptOpen);
    if (!keptOpen) {
        QCOMPARE(line.closes, 1);
        rig.clock.advance(3s);
        rig.check(); // retried at the next check
        QCOMPARE(line.opens, 2);
    }
}

void TestSerialPortManager::lineSettingsFromRecord_data()
{
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<SerialLineSettings>("expected");
    QTest::addColumn<QString>("shown");
    QTest::newRow("defaults") << QVariantMap{} << SerialLineSettings{} << QStringLiteral("115200 8None1");
    QTest::newRow("even, upper case")
        << QVariantMap{{QStringLiteral("baud_rate"), 9600}, {QStringLiteral("data_bits"), 7}, {QStringLiteral("parity"), QStringLiteral("EVEN")}}
        << SerialLineSettings{9600, 7, SerialParity::even, 1} << QStringLiteral("9600 7EVEN1");
    QTest::newRow("odd") << QVariantMap{{QStringLiteral("parity"), QStringLiteral("odd")}}
                         << SerialLineSettings{115200, 8, SerialParity::odd, 1} << QStringLiteral("115200 8odd1");
    QTest::newRow("mark") << QVariantMap{{QStringLiteral("parity"), QStringLiteral("Mark")}}
                          << SerialLineSettings{115200, 8, SerialParity::mark, 1} << QStringLiteral("115200 8Mark1");
    QTest::newRow("space") << QVariantMap{{QStringLiteral("parity"), QStringLiteral("space")}}
                           << SerialLineSettings{115200, 8, SerialParity::space, 1} << QStringLiteral("115200 8space1");
    QTest::newRow("unknown parity") << QVariantMap{{QStringLiteral("parity"), QStringLiteral("weird")}}
                                    << SerialLineSettings{} << QStringLiteral("115200 8weird1");
    QTest::newRow("1.5 stop bits open with 1") << QVariantMap{{QStringLiteral("stop_bits"), QStringLiteral("1.5")}}
                                               << SerialLineSettings{} << QStringLiteral("115200 8None1.5");
    QTest::newRow("2 stop bits") << QVariantMap{{QStringLiteral("stop_bits"), QStringLiteral("2")}}
                                 << SerialLineSettings{115200, 8, SerialParity::none, 2} << QStringLiteral("115200 8None2");
    QTest::newRow("baud as text") << QVariantMap{{QStringLiteral("baud_rate"), QStringLiteral("19200")}}
                                  << SerialLineSettings{19200, 8, SerialParity::none, 1} << QStringLiteral("19200 8None1");
}

void TestSerialPortManager::lineSettingsFromRecord()
{
    QFETCH(QVariantMap, fields);
    QFETCH(SerialLineSettings, expected);
    QFETCH(QString, shown);
    ConsoleCapture console;
    Rig rig;
    FakeSerialBackend::Line &line = rig.backend.addLine(kUsb0);
    rig.manager->init({serialRecord(QStringLiteral("DEV-1"), kUsb0, fields)});
    runQueued();
    QCOMPARE(line.applied, QList<SerialLineSettings>{expected});
    QVERIFY(console.lines.contains(QStringLiteral("[SerialPort] Opened /dev/ttyUSB0 (%1)").arg(shown)));
}

void TestSerialPortManager::editingWorkingDeviceReopensWithoutReport()
{
    const DeviceRecord device = serialRecord(QStringLiteral("DEV-1"), kUsb0);
    const DeviceRecord edited = serialRecord(QStringLiteral("DEV-1"), kUsb0, {{QStringLiteral("baud_rate"), 9600}});
    {
        // The extra check reopens the line once 750 ms have passed.
        Rig rig;
        FakeSerialBackend::Line &line = rig.backend.addLine(kUsb0);
        rig.manager->init({device});
        runQueued();
        QCOMPARE(rig.events.events, QStringList{QStringLiteral("up:DEV-1")});

        rig.manager->connectDevice(edited);
        QCOMPARE(line.closes, 1); // closed at once
        QVERIFY(!rig.manager->isLineOpen(QStringLiteral("DEV-1")));
        QCOMPARE(rig.manager->watchedDevices(), QList<DeviceRecord>{edited});
        rig.clock.advance(750ms);
        QTRY_COMPARE(line.opens, 2);
        QCOMPARE(line.applied.last().baudRate, 9600);
        QVERIFY(rig.manager->isLineOpen(QStringLiteral("DEV-1")));
        QCOMPARE(rig.events.events, QStringList{QStringLiteral("up:DEV-1")});
    }
    {
        // Not earlier: a check 749 ms after the edit leaves the line closed.
        Rig rig([](LinkTimings &timings) { timings.recheckDelay = std::chrono::hours(1); });
        FakeSerialBackend::Line &line = rig.backend.addLine(kUsb0);
        rig.manager->init({device});
        runQueued();
        rig.manager->connectDevice(edited);
        rig.clock.advance(749ms);
        rig.check();
        QCOMPARE(line.opens, 1);
        rig.clock.advance(1ms);
        rig.check();
        QCOMPARE(line.opens, 2);
        QCOMPARE(rig.events.events, QStringList{QStringLiteral("up:DEV-1")});
    }
}

void TestSerialPortManager::connectDeviceOpensNewDeviceAtOnce()
{
    Rig rig;
    FakeSerialBackend::Line &line = rig.backend.addLine(kUsb0);
    rig.manager->init({});
    const DeviceRecord device = serialRecord(QStringLiteral("DEV-1"), kUsb0);

    DeviceRecord inactive = device;
    inactive.insert(QStringLiteral("is_active"), false);
    rig.manager->connectDevice(inactive);
    runQueued();
    QCOMPARE(line.constructs, 0);
    QVERIFY(rig.manager->watchedDevices().isEmpty());

    rig.manager->connectDevice(device);
    runQueued();
    QCOMPARE(line.opens, 1);
    QCOMPARE(rig.events.events, QStringList{QStringLiteral("up:DEV-1")});
    QCOMPARE(rig.events.upRecords, QList<DeviceRecord>{device});
}

void TestSerialPortManager::disconnectAndDisposeMakeNoReports()
{
    Rig rig;
    FakeSerialBackend::Line &first = rig.backend.addLine(kUsb0);
    FakeSerialBackend::Line &second = rig.backend.addLine(QStringLiteral("/dev/ttyUSB1"));
    rig.manager->init({serialRecord(QStringLiteral("DEV-1"), kUsb0), serialRecord(QStringLiteral("DEV-2"), QStringLiteral("/dev/ttyUSB1"))});
    runQueued();
    QCOMPARE(rig.events.events.size(), 2);
    QSignalSpy published(&rig.manager->statusTable(), &ObservableBase::changed);

    rig.manager->disconnectDevice(QStringLiteral("DEV-1"));
    QCOMPARE(rig.events.events.size(), 2);
    QCOMPARE(first.closes, 1);
    QVERIFY(!rig.manager->getStream(QStringLiteral("DEV-1")));
    QCOMPARE(rig.manager->statusTable().value(), (QMap<QString, bool>{{QStringLiteral("DEV-2"), true}}));
    QCOMPARE(published.size(), 1);
    rig.check();
    QCOMPARE(first.opens, 1); // no longer watched

    rig.manager->disposeAll();
    QCOMPARE(rig.events.events.size(), 2);
    QCOMPARE(second.closes, 1);
    QVERIFY(!second.reader);
    QVERIFY(rig.manager->statusTable().value().isEmpty());
    QCOMPARE(published.size(), 2);
}

void TestSerialPortManager::lineGivenBackWhenRecordNoLongerUsesIt_data()
{
    QTest::addColumn<DeviceRecord>("saved");
    QTest::addColumn<bool>("throughInit"); // the list after a login, else the editor's save
    const DeviceRecord device = serialRecord(QStringLiteral("DEV-1"), kUsb0);
    DeviceRecord network = device;
    network.insert(QStringLiteral("port"), QVariant());
    network.insert(QStringLiteral("raw_path"), QStringLiteral("tcp:127.0.0.1:4999"));
    DeviceRecord inactive = device;
    inactive.insert(QStringLiteral("is_active"), false);
    for (const bool throughInit : {false, true}) {
        const char *how = throughInit ? "init" : "save";
        QTest::addRow("network mode, %s", how) << network << throughInit;
        QTest::addRow("inactive, %s", how) << inactive << throughInit;
    }
}

void TestSerialPortManager::lineGivenBackWhenRecordNoLongerUsesIt()
{
    QFETCH(DeviceRecord, saved);
    QFETCH(bool, throughInit);
    Rig rig;
    FakeSerialBackend::Line &line = rig.backend.addLine(kUsb0);
    FakeSerialBackend::Line &other = rig.backend.addLine(QStringLiteral("/dev/ttyUSB1"));
    const DeviceRecord neighbour = serialRecord(QStringLiteral("DEV-2"), QStringLiteral("/dev/ttyUSB1"));
    rig.manager->init({serialRecord(QStringLiteral("DEV-1"), kUsb0), neighbour});
    runQueued();
    QCOMPARE(rig.events.events, (QStringList{QStringLiteral("up:DEV-1"), QStringLiteral("up:DEV-2")}));

    if (throughInit)
        rig.manager->init({saved, neighbour});
    else
        rig.manager->connectDevice(saved);
    runQueued();
    QCOMPARE(line.closes, 1);
    QCOMPARE(line.frees, 1);
    QVERIFY(!line.open);
    QVERIFY(!line.reader);
    QVERIFY(!rig.manager->isLineOpen(QStringLiteral("DEV-1")));
    QVERIFY(!rig.manager->getStream(QStringLiteral("DEV-1")));
    QCOMPARE(rig.manager->watchedDevices(), QList<DeviceRecord>{neighbour});
    QCOMPARE(rig.manager->statusTable().value(), (QMap<QString, bool>{{QStringLiteral("DEV-2"), true}}));
    // No down report, and the line stays closed at later checks; the other device is untouched.
    rig.clock.advance(std::chrono::minutes(1));
    rig.check();
    QCOMPARE(line.opens, 1);
    QCOMPARE(other.closes, 0);
    QVERIFY(rig.manager->isLineOpen(QStringLiteral("DEV-2")));
    QCOMPARE(rig.events.events, (QStringList{QStringLiteral("up:DEV-1"), QStringLiteral("up:DEV-2")}));
}

void TestSerialPortManager::disposeCancelsQueuedOpening()
{
    Rig rig;
    FakeSerialBackend::Line &line = rig.backend.addLine(kUsb0);
    rig.manager->init({serialRecord(QStringLiteral("DEV-1"), kUsb0)});
    rig.manager->disposeAll(); // before the queued opening step ran
    runQueued();
    QCOMPARE(line.constructs, 0);
    QVERIFY(rig.events.events.isEmpty());
    QVERIFY(rig.manager->statusTable().value().isEmpty());
}

void TestSerialPortManager::writeLineGoesThroughTheLine()
{
    Rig rig;
    FakeSerialBackend::Line &line = rig.backend.addLine(kUsb0);
    const QString serial = QStringLiteral("DEV-1");
    QCOMPARE(rig.manager->writeLine(serial, "abc", 100).ok, false); // nothing open yet

    rig.manager->init({serialRecord(serial, kUsb0)});
    runQueued();
    SerialWriteResult result = rig.manager->writeLine(serial, "hello", 1011);
    QVERIFY(result.ok);
    QCOMPARE(result.written, 5);
    QCOMPARE(line.written, QByteArray("hello"));
    QCOMPARE(line.writeTimeouts, QList<int>{1011});

    line.writeAccepts = 2;
    result = rig.manager->writeLine(serial, "world", 1000);
    QVERIFY(result.ok);
    QCOMPARE(result.written, 2);

    line.writeError = SerialError{5, QStringLiteral("Input/output error")};
    result = rig.manager->writeLine(serial, "x", 1000);
    QVERIFY(!result.ok);
    QCOMPARE(result.error, QStringLiteral("Input/output error (error 5)"));

    line.droppedUnderIt = true; // the handle shows the line closed
    QVERIFY(!rig.manager->isLineOpen(serial));
    QVERIFY(!rig.manager->writeLine(serial, "y", 1000).ok);
}

void TestSerialPortManager::executorCommandOverTheLine()
{
    Rig rig;
    FakeSerialBackend::Line &line = rig.backend.addLine(kUsb0);
    DatecsEmulator printer;
    printer.answers.insert(0x4A, {QByteArray("OK"), QByteArray(6, '\x81')});
    line.onWrite = [&printer](const QByteArray &bytes) { printer.receive(bytes); };
    connect(&printer.stream, &ReplyStream::chunk, this, [&rig](const QByteArray &bytes) { rig.backend.feed(kUsb0, bytes); });

    const DeviceRecord device = serialRecord(QStringLiteral("DEV-1"), kUsb0, {{QStringLiteral("baud_rate"), 9600}});
    rig.manager->init({device});
    runQueued();
    SerialExecutor executor({rig.manager.get()}, nullptr);
    executor.updateDevices({device});

    const Ask ask{{QStringLiteral("command"), QStringLiteral("ask")}, {QStringLiteral("cmd"), 0x4A}};
    const CommandResult result = awaitTask(executor.handleAsk(QStringLiteral("DEV-1"), ask));
    QCOMPARE(result.value(QStringLiteral("status")).toString(), QStringLiteral("OK"));
    QCOMPARE(result.value(QStringLiteral("answer")).toList(), byteList("OK"));
    QCOMPARE(result.value(QStringLiteral("status_bytes")).toList(), byteList(QByteArray(6, '\x81')));
    QCOMPARE(printer.requests.size(), 1);
    QVERIFY(printer.requests.at(0).checksumOk);
    QCOMPARE(line.writeTimeouts, QList<int>{SerialLineWriter::timeoutMs(line.written.size(), 9600)});

    line.present = false;
    rig.check();
    const CommandResult after = awaitTask(executor.handleAsk(QStringLiteral("DEV-1"), ask));
    QCOMPARE(after.value(QStringLiteral("message")).toString(), QStringLiteral("not_connected"));
}

void TestSerialPortManager::periodicTimerDrivesChecks()
{
    FakeSerialBackend backend;
    ScopedSeam<SerialBackend> seam(&backend);
    FakeSerialBackend::Line &line = backend.addLine(kUsb0);
    line.present = false;
    LinkTimings timings;
    timings.checkInterval = 20ms;
    SerialPortManager manager(timings);
    LinkEvents events;
    events.attach(manager);

    manager.init({serialRecord(QStringLiteral("DEV-1"), kUsb0)});
    QCOMPARE(events.events, QStringList{QStringLiteral("down:DEV-1")});
    line.present = true;
    QTRY_COMPARE(events.events.size(), 2);
    QCOMPARE(events.events.last(), QStringLiteral("up:DEV-1"));
    QCOMPARE(line.opens, 1);
}

void TestSerialPortManager::bluetoothPortStaysDown()
{
    Rig rig;
    const QString serial = QStringLiteral("DEV-BT");
    rig.manager->init({serialRecord(serial, QStringLiteral("bt:00:11:22:33:44:55"))});
    runQueued();
    QCOMPARE(rig.events.events, QStringList{QStringLiteral("down:DEV-BT")});
    rig.clock.advance(10s);
    rig.check();
    rig.clock.advance(10s);
    rig.check();
    QCOMPARE(rig.events.events.size(), 1);
    QVERIFY(!rig.manager->hasBluetoothLink(serial));
    QVERIFY(!rig.manager->bluetoothLinks(serial));
    rig.manager->writeBluetooth(serial, "x");
    runQueued();
    QVERIFY(rig.rfcomm.requests.isEmpty()); // nothing is sent without a link
}

void TestSerialPortManager::scanAddsExtraPorts()
{
    FakeSerialBackend backend;
    ScopedSeam<SerialBackend> seam(&backend);
    backend.addLine(QStringLiteral("/dev/ttyS0"));
    backend.addLine(QStringLiteral("/dev/ttyUSB0")).present = false;
    backend.addLine(QStringLiteral("/dev/ttyACM0"));

    qunsetenv("QUILLMARSH_EXTRA_PORTS");
    QCOMPARE(scanSerialPorts(), (QStringList{QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyACM0")}));
    qputenv("QUILLMARSH_EXTRA_PORTS", " /dev/ttyX0 ,/dev/ttyS0,,/dev/ttyX1");
    QCOMPARE(scanSerialPorts(), (QStringList{QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyACM0"),
                                             QStringLiteral("/dev/ttyX0"), QStringLiteral("/dev/ttyX1")}));
    qunsetenv("QUILLMARSH_EXTRA_PORTS");
}

QTEST_GUILESS_MAIN(TestSerialPortManager)
#include "tst_serialportmanager.moc"
