#include "ConsoleCapture.h"
#include "TempEnvironment.h"
#include "app/BridgeApp.h"
#include "platform/linux/X11GlobalHotkeys.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

// Real key presses on a private X server: the bridge grabs its hot keys on the root window of
// an Xvfb display and xdotool types them, as a user at that display would.
class TestHotkeysX11 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void ctrlShiftF10TogglesWindowWithAnyLockState();
    void ctrlShiftF9OpensLogViewer();
    void combinationHeldByAnotherClientIsRefused();

private:
    void press(const QString &keys);

    QProcess xvfb;
    QString xdotool;
};

void TestHotkeysX11::initTestCase()
{
    const QString server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (server.isEmpty() || xdotool.isEmpty())
        QSKIP("Xvfb or xdotool is not installed (scripts/deps installs both)");

    // -displayfd 1: Xvfb picks a free display and writes its number to standard output.
    xvfb.setProcessChannelMode(QProcess::SeparateChannels);
    xvfb.start(server, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1024x768x24")});
    QVERIFY2(xvfb.waitForStarted(), qPrintable(xvfb.errorString()));
    QTRY_VERIFY2_WITH_TIMEOUT(xvfb.canReadLine(), qPrintable(QString::fromLocal8Bit(xvfb.readAllStandardError())),
                              20000);
    const QByteArray number = xvfb.readLine().trimmed();
    QVERIFY(!number.isEmpty());
    qputenv("DISPLAY", ":" + number);
    // Outside a Wayland session the bridge grabs its keys on the X display.
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("XDG_SESSION_TYPE");
}

void TestHotkeysX11::cleanupTestCase()
{
    if (xvfb.state() != QProcess::NotRunning) {
        xvfb.terminate();
        xvfb.waitForFinished(5000);
    }
}

void TestHotkeysX11::press(const QString &keys)
{
    QProcess tool;
    tool.start(xdotool, {QStringLiteral("key"), keys});
    QVERIFY(tool.waitForFinished(10000));
    QCOMPARE(tool.exitCode(), 0);
}

void TestHotkeysX11::ctrlShiftF10TogglesWindowWithAnyLockState()
{
    TempEnvironment env;
    FakeProcessProbe probe;
    FakeLauncher launcher;
    FakeNotifier notifier;
    ScopedSeam<ProcessProbe> scopedProbe(&probe);
    ScopedSeam<Launcher> scopedLauncher(&launcher);
    ScopedSeam<Notifier> scopedNotifier(&notifier);
    ConsoleCapture console;
    BridgeApp bridge;
    QVERIFY(bridge.start({}));
    QVERIFY(!console.contains(QStringLiteral("[Hotkey] Global hot keys are unavailable")));
    QVERIFY(!console.contains(QStringLiteral("[Hotkey] Could not register")));
    MainWindow *window = bridge.window();
    QVERIFY(!window->isVisible());

    press(QStringLiteral("ctrl+shift+F10"));
    QTRY_VERIFY(window->isVisible());
    QVERIFY(console.lines.contains(QStringLiteral("[Hotkey] Ctrl+Shift+F10 triggered")));
    press(QStringLiteral("ctrl+shift+F10"));
    QTRY_VERIFY(!window->isVisible());

    // The same keys fire with Num Lock and Caps Lock engaged.
    press(QStringLiteral("Num_Lock"));
    press(QStringLiteral("ctrl+shift+F10"));
    QTRY_VERIFY(window->isVisible());
    press(QStringLiteral("Caps_Lock"));
    press(QStringLiteral("ctrl+shift+F10"));
    QTRY_VERIFY(!window->isVisible());
    press(QStringLiteral("Num_Lock"));
    press(QStringLiteral("Caps_Lock"));

    // Other combinations of the same key are not ours.
    press(QStringLiteral("ctrl+F10"));
    press(QStringLiteral("F10"));
    press(QStringLiteral("ctrl+shift+F9"));
    QTRY_COMPARE(launcher.started.size(), 1);
    QVERIFY(!window->isVisible());
}

void TestHotkeysX11::ctrlShiftF9OpensLogViewer()
{
    TempEnvironment env;
    FakeProcessProbe probe;
    FakeLauncher launcher;
    FakeNotifier notifier;
    ScopedSeam<ProcessProbe> scopedProbe(&probe);
    ScopedSeam<Launcher> scopedLauncher(&launcher);
    ScopedSeam<Notifier> scopedNotifier(&notifier);
    ConsoleCapture console;
    {
        BridgeApp bridge;
        QVERIFY(bridge.start({}));
        press(QStringLiteral("ctrl+shift+F9"));
        QTRY_COMPARE(launcher.started, QStringList{QStringLiteral("--logs")});
        QTRY_VERIFY(console.lines.contains(QStringLiteral("[Logs] Viewer launched")));
        bridge._releaseUi();
        // Released: the keys reach nobody now.
        press(QStringLiteral("ctrl+shift+F9"));
        QTest::qWait(300);
        QCOMPARE(launcher.started.size(), 1);
    }
}

void TestHotkeysX11::combinationHeldByAnotherClientIsRefused()
{
    const QKeyCombination keys(Qt::ControlModifier | Qt::AltModifier, Qt::Key_K);
    X11GlobalHotkeys first;
    X11GlobalHotkeys second;
    int firstPresses = 0, secondPresses = 0;
    QCOMPARE(first.registerHotkey(keys, QStringLiteral("first"), [&] { ++firstPresses; }), std::nullopt);
    QCOMPARE(second.registerHotkey(keys, QStringLiteral("second"), [&] { ++secondPresses; }),
             std::optional<QString>(QStringLiteral("another program holds the combination")));

    press(QStringLiteral("ctrl+alt+k"));
    QTRY_COMPARE(firstPresses, 1);

    first.unregisterAll();
    QCOMPARE(second.registerHotkey(keys, QStringLiteral("second"), [&] { ++secondPresses; }), std::nullopt);
    press(QStringLiteral("ctrl+alt+k"));
    QTRY_COMPARE(secondPresses, 1);
    QCOMPARE(firstPresses, 1);

    QCOMPARE(second.registerHotkey(QKeyCombination(Qt::ControlModifier, Qt::Key_Launch0), QStringLiteral("none"), [] {}),
             std::optional<QString>(QStringLiteral("the key has no place on this keyboard")));
}

QTEST_MAIN(TestHotkeysX11)
#include "tst_hotkeysx11.moc"
