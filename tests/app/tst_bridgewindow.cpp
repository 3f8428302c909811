#include "TempEnvironment.h"
#include "app/BridgeApp.h"
#include "ui/MyApp.h"
#include "ui/ThemeWidgets.h"
#include "executor/FiscalSimulator.h"
#include "platform/OwnerLock.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QToolButton>
#include <QtTest>

class TestBridgeWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void themeStartsDarkAndToggles();
    void themeChangeRecoloursShownApp();
    void startPreparesHiddenWindowAndCloseHides();
    void secondBridgeShowsWarning();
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

QTEST_MAIN(TestBridgeWindow)
#include "tst_bridgewindow.moc"
