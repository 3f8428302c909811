#include "ConsoleCapture.h"
#include "ExecutorRig.h"
#include "FiscalEmulators.h"
#include "PrintecEmulator.h"

#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

const QString kSerial = QStringLiteral("DEV-1");

// An executor whose probing ticks only when the test says so, on a clock the test moves.
struct KeepAliveRig : ExecutorRig
{
    qint64 clock = 1'000'000'000;
    QStringList registered;
    QStringList unregistered;

    explicit KeepAliveRig(ExecutorTimings timings = fastTimings()) : ExecutorRig(withClock(timings, &clock))
    {
        executor->onRegister = [this](const QString &serial, const DeviceRecord &device) {
            QCOMPARE(device.value("serial_id").toString(), serial);
            registered.append(serial);
        };
        executor->onUnregister = [this](const QString &serial) { unregistered.append(serial); };
    }

    static ExecutorTimings fastTimings()
    {
        ExecutorTimings t;
        t.replyTimeout = 80ms;
        t.tremolListen = 20ms;
        t.tremolPause = 5ms;
        t.keepAliveTick = 1h; // ticks come from tick()
        return t;
    }
    static ExecutorTimings withClock(ExecutorTimings t, qint64 *clock)
    {
        t.nowMicros = [clock] { return *clock; };
        return t;
    }

    void advance(std::chrono::microseconds by) { clock += by.count(); }

    // One probing tick, and wait until its probes have ended.
    void tick()
    {
        executor->startKeepAlive();
        QTRY_VERIFY_WITH_TIMEOUT(!executor->busy(), 5000);
    }
};

} // namespace

class TestKeepAlive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void announcesOnce();
    void answeringDetail_data();
    void answeringDetail();
    void withdrawsAfterTwoFailedProbes_data();
    void withdrawsAfterTwoFailedProbes();
    void neverAnsweredDeviceIsMarkedDead();
    void busyTremolIsAlive();
    void linkLostWhileAlive();
    void busyDeviceIsSkipped();
    void whoIsProbed_data();
    void whoIsProbed();
    void loginResetAnnouncesAgain();
    void removeDeviceForgetsIt();
    void removedWhileProbing();
    void timerTicksUntilStopped();
};

void TestKeepAlive::announcesOnce()
{
    KeepAliveRig rig;
    DatecsEmulator printer;
    rig.addOnLine(ExecutorRig::record(kSerial, "datecs"), &printer);
    QSignalSpy statusChanges(&rig.executor->linkStatus(), &ObservableBase::changed);
    QVERIFY(!rig.executor->linkAlive(kSerial).has_value());

    ConsoleCapture console;
    rig.tick();
    QCOMPARE(printer.requests.size(), 1);
    QCOMPARE(printer.requests[0].cmd, 0x5A);
    QCOMPARE(printer.requests[0].data, QByteArray("\t"));
    QCOMPARE(rig.registered, QStringList{kSerial});
    QCOMPARE(rig.executor->linkAlive(kSerial), std::optional<bool>(true));
    QCOMPARE(rig.executor->linkStatus().value(), (QMap<QString, bool>{{kSerial, true}}));
    QCOMPARE(statusChanges.size(), 1);
    // Probes are quiet: only the keep-alive's own lines.
    QCOMPARE(console.lines, (QStringList{"[KeepAlive] DEV-1 — answering (ST=0x80)", "[KeepAlive] DEV-1 — announcing to the server"}));

    // Within 10 seconds of an answer nothing is probed.
    rig.advance(9'999'999us);
    rig.tick();
    QCOMPARE(printer.requests.size(), 1);
    // Then it is probed again, answers, and is not announced a second time.
    rig.advance(1us);
    rig.tick();
    QCOMPARE(printer.requests.size(), 2);
    QCOMPARE(rig.registered, QStringList{kSerial});
    QCOMPARE(console.lines.size(), 2);
    QCOMPARE(statusChanges.size(), 1);
}

void TestKeepAlive::answeringDetail_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("line");

    QTest::newRow("datecs X error code") << "datecsX" << "[KeepAlive] DEV-1 — answering (ErrorCode=-111024)";
    QTest::newRow("datecs X, tab first") << "datecsXtab" << "[KeepAlive] DEV-1 — answering (ST=0x81)";
    QTest::newRow("pay terminal ST") << "pos" << "[KeepAlive] DEV-1 — answering (ST=0x0)";
    QTest::newRow("printec result code") << "printec" << "[KeepAlive] DEV-1 — answering (ST=0x0)";
    QTest::newRow("tremol data reply") << "tremol" << "[KeepAlive] DEV-1 — answering";
}

void TestKeepAlive::answeringDetail()
{
    QFETCH(QString, kind);
    QFETCH(QString, line);

    KeepAliveRig rig;
    std::unique_ptr<DeviceEmulator> device;
    if (kind.startsWith(u"datecsX")) {
        auto printer = std::make_unique<DatecsEmulator>(true);
        const QByteArray status = QByteArray::fromHex("81 80 80 80 80 80 80 80");
        printer->answers.insert(0x5A, {kind == u"datecsX" ? QByteArray("-111024\tx\t") : QByteArray("\t0\t"), status});
        rig.addOnLine(ExecutorRig::record(kSerial, "datecs", "serial", {{"datecs_x", true}}), printer.get());
        device = std::move(printer);
    } else if (kind == u"pos") {
        auto terminal = std::make_unique<PayTerminalEmulator>();
        rig.addOnLine(ExecutorRig::record(kSerial, "borica", "pos"), terminal.get());
        device = std::move(terminal);
    } else if (kind == u"printec") {
        auto terminal = std::make_unique<PrintecEmulator>();
        rig.addOnLine(ExecutorRig::record(kSerial, "dsk", "pos"), terminal.get());
        device = std::move(terminal);
    } else {
        auto printer = std::make_unique<TremolEmulator>();
        printer->answers.insert(0x20, {QByteArray("\x80\x80", 2), {}});
        rig.addOnLine(ExecutorRig::record(kSerial, "tremol"), printer.get());
        device = std::move(printer);
    }
    ConsoleCapture console;
    rig.tick();
    QCOMPARE(console.lines.value(0), line);
    QCOMPARE(rig.registered, QStringList{kSerial});

    if (auto *terminal = qobject_cast<PayTerminalEmulator *>(device.get())) {
        QCOMPARE(terminal->requests[0].cmd, 0x3D);
        QCOMPARE(terminal->requests[0].data, QByteArray(1, '\0'));
    }
    if (auto *terminal = qobject_cast<PrintecEmulator *>(device.get()))
        QCOMPARE(terminal->messages[0], QByteArray("101000999001\x1cMTEST0100"));
    if (auto *printer = qobject_cast<TremolEmulator *>(device.get())) {
        QCOMPARE(printer->requests[0].cmd, 0x20);
        QVERIFY(printer->requests[0].data.isEmpty());
    }
}

void TestKeepAlive::withdrawsAfterTwoFailedProbes_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("reason");

    QTest::newRow("silent printer") << "silent" << "no reply";
    QTest::newRow("printer refuses frames") << "nak" << "no reply";
    QTest::newRow("terminal reports an error") << "st" << "status=0x5";
}

void TestKeepAlive::withdrawsAfterTwoFailedProbes()
{
    QFETCH(QString, failure);
    QFETCH(QString, reason);

    KeepAliveRig rig;
    DatecsEmulator printer;
    PayTerminalEmulator terminal;
    DatecsEmulator::Mode failing = failure == u"nak" ? DatecsEmulator::Mode::nak : DatecsEmulator::Mode::silent;
    if (failure == u"st")
        rig.addOnLine(ExecutorRig::record(kSerial, "borica", "pos"), &terminal);
    else
        rig.addOnLine(ExecutorRig::record(kSerial, "datecs"), &printer);
    const auto breakDevice = [&](bool broken) {
        printer.mode = broken ? failing : DatecsEmulator::Mode::answer;
        terminal.status = broken ? 0x05 : 0x00;
    };

    rig.tick();
    QCOMPARE(rig.registered.size(), 1);

    breakDevice(true);
    rig.advance(10s);
    ConsoleCapture console;
    rig.tick();
    QVERIFY(rig.unregistered.isEmpty()); // one miss is not enough
    QCOMPARE(rig.executor->linkAlive(kSerial), std::optional<bool>(true));
    rig.tick(); // still more than 10 s after the last answer
    QCOMPARE(rig.unregistered, QStringList{kSerial});
    QCOMPARE(rig.executor->linkAlive(kSerial), std::optional<bool>(false));
    const QString withdrawn =
        QStringLiteral("[KeepAlive] DEV-1 — NOT answering (%1) after 2 probes — unregistering").arg(reason);
    QCOMPARE(console.lines.filter(QStringLiteral("[KeepAlive]")), QStringList{withdrawn});

    // Further failures say and raise nothing more.
    rig.tick();
    rig.tick();
    QCOMPARE(rig.unregistered, QStringList{kSerial});
    QCOMPARE(console.lines.filter(QStringLiteral("[KeepAlive]")), QStringList{withdrawn});

    // Back again: alive and announced anew.
    breakDevice(false);
    rig.tick();
    QCOMPARE(rig.registered, (QStringList{kSerial, kSerial}));
    QCOMPARE(rig.executor->linkAlive(kSerial), std::optional<bool>(true));
    QVERIFY(console.lines.contains(u"[KeepAlive] DEV-1 — announcing to the server"_qs));
}

void TestKeepAlive::neverAnsweredDeviceIsMarkedDead()
{
    KeepAliveRig rig;
    DatecsEmulator printer;
    printer.mode = DatecsEmulator::Mode::silent;
    rig.addOnLine(ExecutorRig::record(kSerial, "datecs"), &printer);
    rig.tick();
    QVERIFY(!rig.executor->linkAlive(kSerial).has_value());
    rig.tick();
    QCOMPARE(rig.executor->linkAlive(kSerial), std::optional<bool>(false));
    QCOMPARE(rig.unregistered, QStringList{kSerial});
    QVERIFY(rig.registered.isEmpty());
}

void TestKeepAlive::busyTremolIsAlive()
{
    KeepAliveRig rig;
    TremolEmulator printer;
    printer.clearScript = QList<QByteArray>(100, QByteArray("\x45"));
    rig.addOnLine(ExecutorRig::record(kSerial, "tremol"), &printer);
    for (int i = 0; i < 3; ++i) {
        rig.tick();
        rig.advance(10s);
    }
    QCOMPARE(printer.clearChecks, 15);
    QVERIFY(printer.requests.isEmpty());
    QCOMPARE(rig.executor->linkAlive(kSerial), std::optional<bool>(true));
    QCOMPARE(rig.registered, QStringList{kSerial});
    QVERIFY(rig.unregistered.isEmpty());
}

void TestKeepAlive::linkLostWhileAlive()
{
    KeepAliveRig rig;
    DatecsEmulator printer;
    rig.addOnLine(ExecutorRig::record(kSerial, "datecs"), &printer);
    rig.tick();

    rig.serial.lines[kSerial].open = false;
    rig.advance(10s);
    ConsoleCapture console;
    rig.tick();
    QCOMPARE(rig.unregistered, QStringList{kSerial});
    QCOMPARE(rig.executor->linkAlive(kSerial), std::optional<bool>(false));
    QCOMPARE(console.lines, QStringList{"[KeepAlive] DEV-1 — link lost"}); // the probe itself is quiet

    // While the port stays closed, nothing more is raised.
    rig.tick();
    rig.tick();
    QCOMPARE(rig.unregistered, QStringList{kSerial});
    QCOMPARE(console.lines.size(), 1);

    rig.serial.lines[kSerial].open = true;
    rig.tick();
    QCOMPARE(rig.registered, (QStringList{kSerial, kSerial}));
}

void TestKeepAlive::busyDeviceIsSkipped()
{
    KeepAliveRig rig;
    DatecsEmulator printer;
    printer.replyDelayMs = 40;
    rig.addOnLine(ExecutorRig::record(kSerial, "datecs"), &printer);

    QCoro::Task<CommandResult> command = rig.executor->handleAsk(kSerial, ExecutorRig::ask(0x4A));
    rig.executor->startKeepAlive(); // a tick while the command runs
    QCOMPARE(printer.requests.size(), 1);
    QCOMPARE(awaitTask(command).value("status").toString(), QStringLiteral("OK"));
    // The command's answer counts: the device is announced and not probed for 10 seconds.
    QCOMPARE(rig.registered, QStringList{kSerial});
    rig.advance(9s);
    rig.tick();
    QCOMPARE(printer.requests.size(), 1);
    rig.advance(1s);
    rig.tick();
    QCOMPARE(printer.requests.size(), 2);
}

void TestKeepAlive::whoIsProbed_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QVariant>("active");
    QTest::addColumn<bool>("probed");

    QTest::newRow("datecs") << "datecs" << "serial" << QVariant(true) << true;
    QTest::newRow("inactive datecs") << "datecs" << "serial" << QVariant(false) << false;
    QTest::newRow("active as a number is not active") << "datecs" << "serial" << QVariant(1) << false;
    QTest::newRow("eltrade has no probe") << "eltrade" << "serial" << QVariant(true) << false;
    QTest::newRow("direct has no probe") << "direct" << "serial" << QVariant(true) << false;
}

void TestKeepAlive::whoIsProbed()
{
    QFETCH(QString, vendor);
    QFETCH(QString, type);
    QFETCH(QVariant, active);
    QFETCH(bool, probed);

    KeepAliveRig rig;
    DatecsEmulator printer;
    rig.addOnLine(ExecutorRig::record(kSerial, vendor, type, {{"is_active", active}}), &printer);
    rig.tick();
    QCOMPARE(!printer.writes.isEmpty(), probed);
    QCOMPARE(rig.registered.size(), probed ? 1 : 0);
}

void TestKeepAlive::loginResetAnnouncesAgain()
{
    KeepAliveRig rig;
    DatecsEmulator printer;
    rig.addOnLine(ExecutorRig::record(kSerial, "datecs"), &printer);
    rig.tick();
    ConsoleCapture console;
    rig.executor->resetAnnouncements();
    rig.tick(); // no time has passed, but the answer time was reset
    QCOMPARE(printer.requests.size(), 2);
    QCOMPARE(rig.registered, (QStringList{kSerial, kSerial}));
    // The link was alive all along: no second "answering".
    QCOMPARE(console.lines, QStringList{"[KeepAlive] DEV-1 — announcing to the server"});
}

void TestKeepAlive::removeDeviceForgetsIt()
{
    KeepAliveRig rig;
    DatecsEmulator printer;
    rig.addOnLine(ExecutorRig::record(kSerial, "datecs"), &printer);
    rig.tick();
    QSignalSpy statusChanges(&rig.executor->linkStatus(), &ObservableBase::changed);
    rig.executor->removeDevice(kSerial);
    QCOMPARE(statusChanges.size(), 1);
    QVERIFY(rig.executor->linkStatus().value().isEmpty());
    QVERIFY(!rig.executor->linkAlive(kSerial).has_value());
    rig.tick();
    QCOMPARE(printer.requests.size(), 1);

    // Added back, it starts from scratch: probed at once and announced again.
    rig.addOnLine(ExecutorRig::record(kSerial, "datecs"), &printer);
    rig.tick();
    QCOMPARE(printer.requests.size(), 2);
    QCOMPARE(rig.registered, (QStringList{kSerial, kSerial}));
}

void TestKeepAlive::removedWhileProbing()
{
    KeepAliveRig rig;
    DatecsEmulator printer;
    printer.replyDelayMs = 20;
    rig.addOnLine(ExecutorRig::record(kSerial, "datecs"), &printer);
    rig.executor->startKeepAlive();
    rig.executor->removeDevice(kSerial);
    // A command queued behind the probe ends after it: by then the probe has reported.
    QCOMPARE(rig.run(kSerial, ExecutorRig::ask(0x4A)).value("vendor").toString(), QString());
    QCOMPARE(printer.requests.size(), 1);
    QVERIFY(!rig.executor->linkAlive(kSerial).has_value());
    QVERIFY(rig.executor->linkStatus().value().isEmpty());
    QVERIFY(rig.registered.isEmpty());
}

void TestKeepAlive::timerTicksUntilStopped()
{
    ExecutorTimings timings = KeepAliveRig::fastTimings();
    timings.keepAliveTick = 20ms;
    timings.answerFresh = 0us; // every tick probes (steady clock)
    ExecutorRig rig(timings);
    DatecsEmulator printer;
    rig.addOnLine(ExecutorRig::record(kSerial, "datecs"), &printer);
    rig.executor->startKeepAlive();
    QVERIFY(rig.executor->keepAliveRunning());
    QTRY_VERIFY(printer.requests.size() >= 3);
    rig.executor->stopKeepAlive();
    QVERIFY(!rig.executor->keepAliveRunning());
    QTRY_VERIFY(!rig.executor->busy());
    const qsizetype probes = printer.requests.size();
    QTest::qWait(100); // five tick periods: none may come
    QCOMPARE(printer.requests.size(), probes);
}

QTEST_GUILESS_MAIN(TestKeepAlive)
#include "tst_keepalive.moc"
