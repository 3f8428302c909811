#include "ConsoleCapture.h"
#include "FakeShortcutsPortal.h"
#include "TempEnvironment.h"
#include "app/BridgeApp.h"

#include <QtTest>

namespace {

// What every start here replaces: a scratch home, the process probe, the launcher and the notifier.
struct FakedSeams
{
    TempEnvironment env;
    FakeProcessProbe probe;
    FakeLauncher launcher;
    FakeNotifier notifier;
    ScopedSeam<ProcessProbe> scopedProbe{&probe};
    ScopedSeam<Launcher> scopedLauncher{&launcher};
    ScopedSeam<Notifier> scopedNotifier{&notifier};
};

} // namespace

// The bridge's start-up with the platform it finds: in a Wayland session its hot keys come from
// the desktop portal (a stand-in on a private session bus), and the notification set-up reports
// a failure once.
class TestBridgePlatform : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void portalShortcutsShowWindowAndOpenLogs();
    void portalRefusalsAreLogged_data();
    void portalRefusalsAreLogged();
    void notificationSetUp_data();
    void notificationSetUp();

private:
    std::unique_ptr<FakeShortcutsPortal> portal;
};

void TestBridgePlatform::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("no session bus: run under dbus-run-session (ctest does)");
    // A Wayland session without an X display: only the portal can grant the keys.
    qputenv("XDG_SESSION_TYPE", "wayland");
    qunsetenv("DISPLAY");
}

void TestBridgePlatform::init()
{
    portal = std::make_unique<FakeShortcutsPortal>();
    QVERIFY(portal->connected());
    QVERIFY(portal->publish());
}

void TestBridgePlatform::cleanup()
{
    portal.reset();
}

void TestBridgePlatform::portalShortcutsShowWindowAndOpenLogs()
{
    FakedSeams fakes;
    ConsoleCapture console;
    BridgeApp bridge;
    QVERIFY(bridge.start({}));
    QVERIFY(console.lines.contains(QStringLiteral("[Hotkey] Requested Ctrl+Shift+F10 and Ctrl+Shift+F9")));

    QTRY_COMPARE(portal->responses, 2); // the session and the binding
    QCOMPARE(portal->bindings.size(), 1);
    const QString session = portal->bindings.first().session;
    const QString toggle = portal->idFor(QStringLiteral("CTRL+SHIFT+F10"));
    const QString logs = portal->idFor(QStringLiteral("CTRL+SHIFT+F9"));
    QVERIFY(!toggle.isEmpty() && !logs.isEmpty());

    MainWindow *window = bridge.window();
    QVERIFY(!window->isVisible());
    portal->activate(session, toggle);
    QTRY_VERIFY(window->isVisible());
    QVERIFY(console.lines.contains(QStringLiteral("[Hotkey] Ctrl+Shift+F10 triggered")));
    portal->activate(session, toggle);
    QTRY_VERIFY(!window->isVisible());

    portal->activate(session, logs);
    QTRY_COMPARE(fakes.launcher.started, QStringList{QStringLiteral("--logs")});
    QVERIFY(console.lines.contains(QStringLiteral("[Hotkey] Ctrl+Shift+F9 triggered")));
    QVERIFY(!console.contains(QStringLiteral("[Hotkey] Could not register")));
    QVERIFY(!console.contains(QStringLiteral("[Hotkey] Global hot keys are unavailable")));

    // Released at quit: the session is closed.
    bridge._releaseUi();
    QTRY_COMPARE(portal->closedSessions, QStringList{session});
}

void TestBridgePlatform::portalRefusalsAreLogged_data()
{
    QTest::addColumn<bool>("withholdLogKeys");
    QTest::addColumn<uint>("bindAnswer");
    QTest::addColumn<QString>("line");
    QTest::newRow("one not granted")
        << true << 0u << QStringLiteral("[Hotkey] Could not register Ctrl+Shift+F9: the desktop did not grant the combination");
    QTest::newRow("both declined") << false << 1u
                                   << QStringLiteral("[Hotkey] Global hot keys are unavailable: the shortcuts were declined");
}

void TestBridgePlatform::portalRefusalsAreLogged()
{
    QFETCH(bool, withholdLogKeys);
    QFETCH(uint, bindAnswer);
    QFETCH(QString, line);
    portal->bindAnswer = bindAnswer;
    if (withholdLogKeys)
        portal->withheld = {QStringLiteral("ctrl+shift+f9")};
    FakedSeams fakes;
    ConsoleCapture console;
    BridgeApp bridge;
    QVERIFY(bridge.start({}));
    QTRY_VERIFY(console.lines.contains(line));
    QCOMPARE(console.lines.filter(QStringLiteral("[Hotkey] Could not register")).size() +
                 console.lines.filter(QStringLiteral("[Hotkey] Global hot keys are unavailable")).size(),
             1);
}

void TestBridgePlatform::notificationSetUp_data()
{
    QTest::addColumn<QString>("failure"); // empty: the set-up succeeds
    QTest::newRow("unavailable") << QStringLiteral("the system tray cannot show messages");
    QTest::newRow("ready") << QString();
}

void TestBridgePlatform::notificationSetUp()
{
    QFETCH(QString, failure);
    FakedSeams fakes;
    FakeNotifier &notifier = fakes.notifier;
    if (!failure.isEmpty())
        notifier.setUpFailure = failure;
    FakeGlobalHotkeys hotkeys;
    ScopedSeam<GlobalHotkeys> scopedHotkeys(&hotkeys);
    ConsoleCapture console;
    BridgeApp bridge;
    QVERIFY(bridge.start({}));
    QCOMPARE(notifier.setUpCalls, 1);
    QCOMPARE(notifier.setUpTray, bridge.trayIcon());
    QVERIFY(bridge.trayIcon());
    const QStringList lines = console.lines.filter(QStringLiteral("[Update] Notifications unavailable"));
    if (failure.isEmpty())
        QVERIFY(lines.isEmpty());
    else
        QCOMPARE(lines, QStringList{QStringLiteral("[Update] Notifications unavailable: ") + failure});
}

QTEST_MAIN(TestBridgePlatform)
#include "tst_bridgeplatform.moc"
