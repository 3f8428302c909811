#include "ConsoleCapture.h"
#include "TempEnvironment.h"
#include "app/BridgeApp.h"
#include "app/TrayMenu.h"
#include "update/UpdateService.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QMenu>
#include <QtTest>

Q_DECLARE_METATYPE(TrayUpdateState)

namespace {
const QKeyCombination toggleKeys(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_F10);
const QKeyCombination logKeys(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_F9);

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// A bridge started with the platform doubles in place, in a throw-away support folder.
struct StartedBridge
{
    TempEnvironment env;
    FakeProcessProbe probe;
    FakeLauncher launcher;
    FakeGlobalHotkeys hotkeys;
    FakeNotifier notifier;
    FakeUrlOpener urlOpener;
    ScopedSeam<ProcessProbe> scopedProbe{&probe};
    ScopedSeam<UrlOpener> scopedUrlOpener{&urlOpener};
    ScopedSeam<Launcher> scopedLauncher{&launcher};
    ScopedSeam<GlobalHotkeys> scopedHotkeys{&hotkeys};
    ScopedSeam<Notifier> scopedNotifier{&notifier};
    BridgeApp bridge;

    bool start() { return bridge.start({}); }

    QStringList menuLabels() const
    {
        QStringList labels;
        for (QAction *action : bridge.trayMenu()->actions())
            labels.append(action->isSeparator() ? QStringLiteral("---") : action->text());
        return labels;
    }
    QAction *menuAction(const QString &key) const
    {
        for (QAction *action : bridge.trayMenu()->actions())
            if (action->data().toString() == key)
                return action;
        return nullptr;
    }
};

class TestTray : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void menuForUpdateState_data();
    void menuForUpdateState();
    void installedMenuFollowsUpdateState();
    void menuItemsAct();
    void checkWithoutUpdateServerSaysSo();
    void updateWithoutSetupOpensTheDownloadLink();
    void badgeAndTooltipFollowAvailableBuild();
    void leftClickTogglesWindow();
    void iconCopiedToSupportDirWhenNotBesideExecutable();
    void iconBesideExecutableWins();
    void hotkeysRegisteredAndAct();
    void hotkeysUnavailableBridgeRunsOn();
    void releaseUiLetsGoOfKeysTrayAndWindow();
    void notificationFailureIsLogged();
};

namespace {
UpdateInfo build(int number)
{
    UpdateInfo info;
    info.platform = QStringLiteral("linux");
    info.version = QStringLiteral("2.0");
    info.build = number;
    info.url = QUrl(QStringLiteral("https://127.0.0.1:1/Desktop/beta/Setup%20Tallyhaven.exe"));
    info.size = 10;
    info.md5 = QString(32, QLatin1Char('a'));
    return info;
}
} // namespace

void TestTray::cleanup()
{
    UpdateService &updates = UpdateService::instance();
    updates.available.set(std::nullopt);
    updates.phase.set(UpdatePhase::idle);
    updates.error.reset();
}

void TestTray::menuForUpdateState_data()
{
    QTest::addColumn<TrayUpdateState>("state");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("nothing available") << TrayUpdateState{} << "check_update" << "Check for updates" << true;
    // A failed check with nothing to install still offers the check.
    QTest::newRow("nothing available, failed phase")
        << TrayUpdateState{std::nullopt, UpdatePhase::failed} << "check_update" << "Check for updates" << true;
    QTest::newRow("available, idle") << TrayUpdateState{57, UpdatePhase::idle} << "update" << "⬆ Update to v57" << true;
    QTest::newRow("downloading") << TrayUpdateState{57, UpdatePhase::downloading} << "update"
                                 << "⬇ Downloading v57…" << false;
    QTest::newRow("waiting") << TrayUpdateState{57, UpdatePhase::waiting} << "update"
                             << "⏳ v57 waits for the current work" << false;
    QTest::newRow("installing") << TrayUpdateState{57, UpdatePhase::installing} << "update"
                                << "⬆ Installing v57…" << false;
    QTest::newRow("failed") << TrayUpdateState{57, UpdatePhase::failed} << "update" << "⬆ Update to v57 (retry)"
                            << true;
}

void TestTray::menuForUpdateState()
{
    QFETCH(TrayUpdateState, state);
    QFETCH(QString, key);
    QFETCH(QString, label);
    QFETCH(bool, enabled);

    const QList<TrayMenuItem> expected{
        {QStringLiteral("toggle"), QStringLiteral("Show / Hide  (Ctrl+Shift+F10)"), true},
        {QStringLiteral("logs"), QStringLiteral("Logs  (Ctrl+Shift+F9)"), true},
        {key, label, enabled},
        {},
        {QStringLiteral("quit"), QStringLiteral("Quit"), true},
    };
    QCOMPARE(trayMenuItems(state), expected);
}

void TestTray::installedMenuFollowsUpdateState()
{
    StartedBridge b;
    QVERIFY(b.start());
    QVERIFY(b.bridge.trayIcon());
    QCOMPARE(b.bridge.trayIcon()->contextMenu(), b.bridge.trayMenu());
    QCOMPARE(b.menuLabels(), (QStringList{"Show / Hide  (Ctrl+Shift+F10)", "Logs  (Ctrl+Shift+F9)",
                                          "Check for updates", "---", "Quit"}));

    QPointer<QMenu> first = b.bridge.trayMenu();
    UpdateService &updates = UpdateService::instance();
    updates.available.set(build(12));
    updates.phase.set(UpdatePhase::downloading);
    // Rebuilt as a whole: a new menu in place of the old one.
    QVERIFY(b.bridge.trayMenu() != first);
    QCOMPARE(b.bridge.trayIcon()->contextMenu(), b.bridge.trayMenu());
    QCOMPARE(b.menuLabels().at(2), QStringLiteral("⬇ Downloading v12…"));
    QVERIFY(!b.menuAction(QStringLiteral("update"))->isEnabled());
    QTRY_VERIFY(first.isNull());

    updates.phase.set(UpdatePhase::failed);
    QCOMPARE(b.menuLabels().at(2), QStringLiteral("⬆ Update to v12 (retry)"));
    QVERIFY(b.menuAction(QStringLiteral("update"))->isEnabled());
}

void TestTray::menuItemsAct()
{
    StartedBridge b;
    QVERIFY(b.start());
    ConsoleCapture console;
    MainWindow *window = b.bridge.window();

    b.menuAction(QStringLiteral("toggle"))->trigger();
    QVERIFY(window->isVisible());
    QVERIFY(console.lines.contains(QStringLiteral("[Tray] Menu item \"toggle\" clicked")));
    b.menuAction(QStringLiteral("toggle"))->trigger();
    QVERIFY(!window->isVisible());

    b.menuAction(QStringLiteral("logs"))->trigger();
    QCOMPARE(b.launcher.started, QStringList{QStringLiteral("--logs")});
    QVERIFY(console.lines.contains(QStringLiteral("[Tray] Menu item \"logs\" clicked")));
    QVERIFY(console.lines.contains(QStringLiteral("[Logs] Viewer launched")));

    b.launcher.succeeds = false;
    b.launcher.error = QStringLiteral("Permission denied");
    b.menuAction(QStringLiteral("logs"))->trigger();
    QVERIFY(console.lines.contains(QStringLiteral("[Logs] Could not launch the viewer: Permission denied")));
    QVERIFY(!window->isVisible());
}

void TestTray::checkWithoutUpdateServerSaysSo()
{
    // The tests configure no update server: a check fetches nothing and says so in one line.
    if (!UpdateService::instance().manifestUrl().isEmpty())
        QSKIP("this build names an update server");
    StartedBridge b;
    QVERIFY(b.start());
    ConsoleCapture console;

    b.menuAction(QStringLiteral("check_update"))->trigger();
    QVERIFY(console.lines.contains(QStringLiteral("[Tray] Menu item \"check_update\" clicked")));
    QTRY_COMPARE(b.notifier.shown,
                 (QList<QPair<QString, QString>>{{QStringLiteral("No update server is configured"), QString()}}));
    QVERIFY(console.lines.contains(
        QStringLiteral("[Update] manual check: no update server is configured (QUILLMARSH_UPDATE_URL)")));
}

void TestTray::updateWithoutSetupOpensTheDownloadLink()
{
    StartedBridge b;
    QVERIFY(b.start());
    UpdateService::instance().available.set(build(57));
    ConsoleCapture console;

    b.menuAction(QStringLiteral("update"))->trigger();
    // No setup program installed the test's executable: the browser gets the link, and nothing
    // is downloaded or started.
    QCOMPARE(b.urlOpener.opened, QList<QUrl>{build(57).url});
    QVERIFY(b.launcher.programs.isEmpty());
    QCOMPARE(UpdateService::instance().phase.value(), UpdatePhase::idle);
    QVERIFY(console.contains(QStringLiteral("was not installed by the setup — download link only")));
    QVERIFY(console.lines.contains(QStringLiteral(
        "[Update] Opening the download link https://127.0.0.1:1/Desktop/beta/Setup%20Tallyhaven.exe")));
}

void TestTray::badgeAndTooltipFollowAvailableBuild()
{
    StartedBridge b;
    QVERIFY(b.start());
    QSystemTrayIcon *tray = b.bridge.trayIcon();
    // The middle of the dot: red on the badged icon only.
    const auto dotColour = [tray] { return tray->icon().pixmap(64, 64).toImage().pixelColor(52, 52); };
    const QColor red(0xE5, 0x39, 0x35);
    QVERIFY(dotColour() != red);
    const QString badge = b.env.supportDir() + QStringLiteral("/corvane_logo_update.ico");

    UpdateService::instance().available.set(build(57));
    QCOMPARE(tray->toolTip(), QStringLiteral("New version v57"));
    QVERIFY(QFile::exists(badge));
    QCOMPARE(dotColour(), red);
    QCOMPARE(b.menuLabels().at(2), QStringLiteral("⬆ Update to v57"));
    QCOMPARE(b.notifier.shown, (QList<QPair<QString, QString>>{
                                   {QStringLiteral("Tallyhaven v57 is ready"),
                                    QStringLiteral("Click \"⬆ Update to v57\" in the tray menu")}}));

    UpdateService::instance().available.set(std::nullopt);
    QCOMPARE(tray->toolTip(), QString());
    QVERIFY(dotColour() != red);
    QCOMPARE(b.menuLabels().at(2), QStringLiteral("Check for updates"));
    QCOMPARE(b.notifier.shown.size(), 1);
}

void TestTray::leftClickTogglesWindow()
{
    StartedBridge b;
    QVERIFY(b.start());
    QSystemTrayIcon *tray = b.bridge.trayIcon();
    MainWindow *window = b.bridge.window();

    Q_EMIT tray->activated(QSystemTrayIcon::Trigger);
    QVERIFY(window->isVisible());
    // The right button only opens the menu; other clicks change nothing.
    Q_EMIT tray->activated(QSystemTrayIcon::Context);
    Q_EMIT tray->activated(QSystemTrayIcon::MiddleClick);
    QVERIFY(window->isVisible());
    Q_EMIT tray->activated(QSystemTrayIcon::Trigger);
    QVERIFY(!window->isVisible());
}

void TestTray::iconCopiedToSupportDirWhenNotBesideExecutable()
{
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/corvane_logo.ico");
    QVERIFY(!QFile::exists(beside));
    StartedBridge b;
    const QString copy = b.env.supportDir() + QStringLiteral("/corvane_logo.ico");
    // An old copy is replaced by the packaged icon.
    QFile stale(copy);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("old");
    stale.close();

    QVERIFY(b.start());
    QCOMPARE(TrayIconFile::normal(), copy);
    const QByteArray packaged = readAll(QStringLiteral(":/assets/images/corvane_logo.ico"));
    QVERIFY(!packaged.isEmpty());
    QCOMPARE(readAll(copy), packaged);
    QVERIFY(!b.bridge.trayIcon()->icon().isNull());
    QVERIFY(!b.bridge.window()->windowIcon().isNull());
}

void TestTray::iconBesideExecutableWins()
{
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/corvane_logo.ico");
    QVERIFY(QFile::copy(QStringLiteral(":/assets/images/corvane_logo.ico"), beside));
    auto removeIcon = qScopeGuard([&beside] { QFile::remove(beside); });

    StartedBridge b;
    QVERIFY(b.start());
    QCOMPARE(TrayIconFile::normal(), beside);
    QVERIFY(!QFile::exists(b.env.supportDir() + QStringLiteral("/corvane_logo.ico")));
}

void TestTray::hotkeysRegisteredAndAct()
{
    StartedBridge b;
    ConsoleCapture console;
    QVERIFY(b.start());
    // Whatever the process held before is let go first.
    QCOMPARE(b.hotkeys.unregisterCalls, 1);
    QCOMPARE(b.hotkeys.keys(), (QList<QKeyCombination>{toggleKeys, logKeys}));
    QVERIFY(console.lines.contains(QStringLiteral("[Hotkey] Requested Ctrl+Shift+F10 and Ctrl+Shift+F9")));

    QVERIFY(b.hotkeys.press(toggleKeys));
    QVERIFY(b.bridge.window()->isVisible());
    QVERIFY(console.lines.contains(QStringLiteral("[Hotkey] Ctrl+Shift+F10 triggered")));
    QVERIFY(b.hotkeys.press(toggleKeys));
    QVERIFY(!b.bridge.window()->isVisible());

    QVERIFY(b.hotkeys.press(logKeys));
    QVERIFY(console.lines.contains(QStringLiteral("[Hotkey] Ctrl+Shift+F9 triggered")));
    QCOMPARE(b.launcher.started, QStringList{QStringLiteral("--logs")});
}

void TestTray::hotkeysUnavailableBridgeRunsOn()
{
    StartedBridge b;
    b.hotkeys.refusal = QStringLiteral("no X11 display (DISPLAY is not set)");
    ConsoleCapture console;
    QVERIFY(b.start());
    QVERIFY(console.lines.contains(
        QStringLiteral("[Hotkey] Global hot keys are unavailable: no X11 display (DISPLAY is not set)")));
    // The tray still shows the window.
    b.menuAction(QStringLiteral("toggle"))->trigger();
    QVERIFY(b.bridge.window()->isVisible());
}

void TestTray::releaseUiLetsGoOfKeysTrayAndWindow()
{
    StartedBridge b;
    QVERIFY(b.start());
    b.bridge._toggleWindow();
    QVERIFY(b.bridge.window()->isVisible());
    QStringList order;
    b.bridge.addReleaseStep([&] {
        // Runs after the keys and the tray are gone, before the window hides.
        order.append(QStringLiteral("step"));
        QVERIFY(b.hotkeys.registered.isEmpty());
        QVERIFY(!b.bridge.trayIcon());
        QVERIFY(b.bridge.window()->isVisible());
    });
    b.bridge._releaseUi();
    QCOMPARE(order, QStringList{QStringLiteral("step")});
    QVERIFY(b.hotkeys.registered.isEmpty());
    QVERIFY(!b.bridge.trayIcon());
    QVERIFY(!b.bridge.trayMenu());
    QVERIFY(!b.bridge.window()->isVisible());
}

void TestTray::notificationFailureIsLogged()
{
    StartedBridge b;
    QVERIFY(b.start());
    ConsoleCapture console;
    b.bridge._notify(QStringLiteral("Update failed"), QStringLiteral("disk full"));
    QCOMPARE(b.notifier.shown, (QList<QPair<QString, QString>>{{"Update failed", "disk full"}}));
    QVERIFY(console.lines.isEmpty());

    b.notifier.failure = QStringLiteral("The name is not activatable");
    b.bridge._notify(QStringLiteral("Tallyhaven v9 is ready"), QString());
    QCOMPARE(console.lines,
             QStringList{QStringLiteral("[Update] Notification \"Tallyhaven v9 is ready\" failed: The name is not activatable")});
}

QTEST_MAIN(TestTray)
#include "tst_tray.moc"
