#include "TempEnvironment.h"
#include "app/BridgeApp.h"
#include "ui/MyApp.h"
#include "ui/ThemeWidgets.h"
#include "executor/FiscalSimulator.h"
#include "platform/OwnerLock.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QToolButton>
#include <QSystemTrayIcon>
#include <QtTest>

class TestBridgeWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void themeStartsDarkAndToggles();
    void themeChangeRecoloursShownApp();
    void startPreparesHiddenWindowAndCloseHides();
    void secondBridgeShowsWarning();
    void secondStartReachesTheRunningBridge_data();
    void secondStartReachesTheRunningBridge();
};

void TestBridgeWindow::themeStartsDarkAndToggles()
{
    QCOMPARE(themeModeNotifier().value(), ThemeMode::Dark);
    QWidget holder;
    QToolButton *first = themeToggleButton(&holder);
    QToolButton *second = themeToggleButton(&holder);
    QCOMPARE(first->toolTip(), QStringLiteral("Light theme"));

    first->click();
    QCOMPARE(themeModeNotifier().value(), ThemeMode::Light);
    // Every switch follows the one theme.
    QCOMPARE(second->toolTip(), QStringLiteral("Dark theme"));

    second->click();
    QCOMPARE(themeModeNotifier().value(), ThemeMode::Dark);
    QCOMPARE(first->toolTip(), QStringLiteral("Light theme"));
}

void TestBridgeWindow::themeChangeRecoloursShownApp()
{
    MyApp app([](MyApp *) { return new QWidget; });
    app.resize(400, 300);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    const QColor darkWindow = QApplication::palette().color(QPalette::Window);
    QCOMPARE(darkWindow, themePalette(ThemeMode::Dark).color(QPalette::Window));

    toggleTheme();
    QCOMPARE(QApplication::palette().color(QPalette::Window), themePalette(ThemeMode::Light).color(QPalette::Window));
    // The old look fades out over the new one and is then gone.
    auto overlays = [&app] {
        QList<QLabel *> labels = app.findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
        labels.removeIf([](QLabel *label) { return !label->objectName().isEmpty(); });
        return labels.size();
    };
    QCOMPARE(overlays(), 1);
    QTRY_COMPARE(overlays(), 0);
    toggleTheme();
    QCOMPARE(QApplication::palette().color(QPalette::Window), darkWindow);
}

void TestBridgeWindow::startPreparesHiddenWindowAndCloseHides()
{
    TempEnvironment env;
    FakeProcessProbe probe;
    ScopedSeam<ProcessProbe> scopedProbe(&probe);
    BridgeApp bridge;
    QVERIFY(bridge.start({}));

    MainWindow *window = bridge.window();
    QVERIFY(window);
    QVERIFY(!window->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("Quillmarsh App"));
    QCOMPARE(window->size(), QSize(1280, 800));
    QCOMPARE(window->minimumSize(), QSize(900, 600));
    QVERIFY(qobject_cast<MyApp *>(window->centralWidget()));
    // A desktop without a tray (as here) can still quit the bridge from its window.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    QVERIFY(bridge.ui()->quitInTitleBar());

    bridge._toggleWindow();
    QVERIFY(window->isVisible());
    // The close button hides; the window is not destroyed and the bridge runs on.
    QVERIFY(!window->close());
    QVERIFY(!window->isVisible());
    bridge._toggleWindow();
    QVERIFY(window->isVisible());

    QFile lock(env.supportDir() + QStringLiteral("/instance.lock"));
    QVERIFY(lock.open(QIODevice::ReadOnly));
    QCOMPARE(lock.readAll(), QByteArray::number(QCoreApplication::applicationPid()) + '\n');
}

void TestBridgeWindow::secondBridgeShowsWarning()
{
    TempEnvironment env;
    FakeProcessProbe probe;
    FakeWarningBox box;
    ScopedSeam<ProcessProbe> scopedProbe(&probe);
    ScopedSeam<WarningBox> scopedBox(&box);
    probe.running.insert(777);
    OwnerLock running(env.supportDir() + QStringLiteral("/instance.lock"), "777\n");
    QVERIFY(running.take());

    BridgeApp bridge;
    QVERIFY(!bridge.start({}));
    QCOMPARE(box.shown.size(), 1);
    QCOMPARE(box.shown[0].first, QStringLiteral("Brivotab"));
    QCOMPARE(box.shown[0].second, QStringLiteral("Another instance of Brivotab is already running."));
    QVERIFY(!bridge.window());
}

void TestBridgeWindow::secondStartReachesTheRunningBridge_data()
{
    QTest::addColumn<QStringList>("running");      // the running bridge's arguments
    QTest::addColumn<QStringList>("second");       // the second start's arguments
    QTest::addColumn<QString>("box");              // the warning's text, empty: no warning
    QTest::addColumn<QByteArray>("secondLine");    // what the second start logs besides the start banner
    QTest::addColumn<bool>("windowShown");         // the running bridge showed its window

    const QString warning = QStringLiteral("Another instance of Brivotab is already running.");
    const QByteArray refused = "[App] Another instance of Brivotab is already running. This start ends.\n";
    QTest::newRow("by hand, beside a window") << QStringList() << QStringList() << warning
                                              << refused + "[App] The running bridge was asked to show its window\n"
                                              << true;
    QTest::newRow("by hand, beside a service")
        << QStringList{QStringLiteral("--headless")} << QStringList()
        << warning + QStringLiteral("\n\nIt runs without a window (as a service, with no display); "
                                    "\"quillmarsh status\" shows what it is doing.")
        << refused + "[App] The running bridge has no window to show: it runs without a display\n" << false;
    QTest::newRow("autostart, beside a service")
        << QStringList{QStringLiteral("--headless")} << QStringList{QStringLiteral("--autostart")} << QString()
        << QByteArray("[App] This user's bridge already runs without a window; the desktop's autostart ends quietly\n")
        << false;
    // The user started the windowed bridge before the session's autostart came: the usual warning.
    QTest::newRow("autostart, beside a window") << QStringList() << QStringList{QStringLiteral("--autostart")}
                                                << warning << refused << false;
}

void TestBridgeWindow::secondStartReachesTheRunningBridge()
{
    QFETCH(QStringList, running);
    QFETCH(QStringList, second);
    QFETCH(QString, box);
    QFETCH(QByteArray, secondLine);
    QFETCH(bool, windowShown);

    // The running bridge is the real program in a home of its own; this test's start finds its
    // files through a support folder that points into that home.
    QTemporaryDir home;
    const QString support = home.path() + QStringLiteral("/.local/share/quillmarsh");
    QVERIFY(QDir().mkpath(support));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "QUILLMARSH_FISCAL_TEST"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess bridgeProcess;
    bridgeProcess.setProcessEnvironment(environment);
    bridgeProcess.setProcessChannelMode(QProcess::ForwardedChannels);
    bridgeProcess.start(qEnvironmentVariable("QUILLMARSH_BINARY_DIR") + QStringLiteral("/quillmarsh"), running);
    QVERIFY(bridgeProcess.waitForStarted());
    auto stopBridge = qScopeGuard([&bridgeProcess] {
        bridgeProcess.kill();
        bridgeProcess.waitForFinished();
    });
    const QString logPath = support + QStringLiteral("/logs/quillmarsh.log");
    auto logText = [&logPath] {
        QFile file(logPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Both kinds of bridge listen on the command socket before they sign in (or say they cannot).
    const QByteArray ready = running.isEmpty() ? QByteArray("[Hotkey] Requested") : QByteArray("[App] Running without window");
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(ready), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(support + QStringLiteral("/control/bridge.sock")), 20000);

    QTemporaryDir root;
    QVERIFY(QFile::link(support, root.path() + QStringLiteral("/support")));
    FakePaths paths(root.path());
    ScopedSeam<Paths> scopedPaths(&paths);
    FakeProcessProbe probe;
    probe.running.insert(bridgeProcess.processId());
    ScopedSeam<ProcessProbe> scopedProbe(&probe);
    FakeWarningBox warnings;
    ScopedSeam<WarningBox> scopedBox(&warnings);

    // This start's own lines, as they are printed (the log file is the process's first one).
    static QByteArray printed;
    static QtMessageHandler chained = nullptr;
    printed.clear();
    chained = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
        if (text.startsWith(QStringLiteral("[App] ")))
            printed += text.toUtf8() + '\n';
        if (chained)
            chained(type, context, text);
    });
    auto restoreHandler = qScopeGuard([] { qInstallMessageHandler(chained); });
    BridgeApp bridge;
    QVERIFY(!bridge.start(second));
    QVERIFY(!bridge.window());
    QCOMPARE(warnings.shown.size(), box.isEmpty() ? 0 : 1);
    if (!box.isEmpty())
        QCOMPARE(warnings.shown[0].second, box);

    QCOMPARE(printed, secondLine);
    const QByteArray shown = "[App] Another start asked for the window; showing it";
    if (windowShown)
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(shown), 10000);
    QCOMPARE(logText().contains(shown), windowShown);
    QCOMPARE(bridgeProcess.state(), QProcess::Running);
}

QTEST_MAIN(TestBridgeWindow)
#include "tst_bridgewindow.moc"
