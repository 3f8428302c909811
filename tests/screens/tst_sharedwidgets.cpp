#include "screens/ActiveSwitch.h"
#include "screens/AppFooter.h"
#include "screens/DeviceMenuItem.h"
#include "screens/TitleBar.h"
#include "ui/MyApp.h"
#include "ui/ToggleSwitch.h"
#include "update/UpdateService.h"

#include <QDate>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QStyle>
#include <QtTest>

class TestSharedWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void footerShowsBuildOnceKnown();
    void activeSwitchReportsOnlyUserFlips();
    void deviceMenuItemRow();
    void quitFromTheWindow_data();
    void quitFromTheWindow();
};

void TestSharedWidgets::footerShowsBuildOnceKnown()
{
    UpdateService::instance().installed.set(std::nullopt);
    AppFooter footer;
    const QString notice = QStringLiteral("© Quillmarsh %1").arg(QDate::currentDate().year());
    QCOMPARE(footer.text(), notice);
    QCOMPARE(footer.alignment() & Qt::AlignHCenter, Qt::AlignHCenter);

    // An open footer picks the number up as soon as it has been read.
    UpdateService::instance().installed.set(57);
    QCOMPARE(footer.text(), notice + QStringLiteral(" · v57"));
    QCOMPARE(AppFooter::textFor(2031, 0), QStringLiteral("© Quillmarsh 2031 · v0"));
    UpdateService::instance().installed.set(std::nullopt);
}

void TestSharedWidgets::activeSwitchReportsOnlyUserFlips()
{
    QList<bool> changes;
    ActiveSwitch row(true, [&changes](bool value) { changes.append(value); });
    QCOMPARE(row.findChild<QLabel *>(QStringLiteral("activeTitle"))->text(), QStringLiteral("Active"));
    QVERIFY(row.value());

    QTest::mouseClick(row.toggle(), Qt::LeftButton);
    QCOMPARE(changes, QList<bool>{false});
    QVERIFY(!row.value());
    row.toggle()->setFocus();
    QTest::keyClick(row.toggle(), Qt::Key_Space);
    QCOMPARE(changes, (QList<bool>{false, true}));

    // Set by its user: no report back.
    row.setValue(false);
    QVERIFY(!row.value());
    QCOMPARE(changes.size(), 2);
}

void TestSharedWidgets::deviceMenuItemRow()
{
    QWidget holder;
    const QIcon icon = holder.style()->standardIcon(QStyle::SP_DriveNetIcon);
    auto *item = new DeviceMenuItem(icon, QStringLiteral("Fiscal printer"), &holder);
    QCOMPARE(item->findChild<QLabel *>(QStringLiteral("deviceMenuItemLabel"))->text(), QStringLiteral("Fiscal printer"));
    QLabel *picture = item->findChild<QLabel *>(QStringLiteral("deviceMenuItemIcon"));
    QCOMPARE(picture->size(), QSize(20, 20));
    QVERIFY(!picture->pixmap().isNull());
}

QTEST_MAIN(TestSharedWidgets)
void TestSharedWidgets::quitFromTheWindow_data()
{
    QTest::addColumn<bool>("handler");
    QTest::addColumn<bool>("inTitleBar");
    QTest::newRow("with a tray") << true << false;
    QTest::newRow("without a tray") << true << true;
    QTest::newRow("nothing to quit with") << false << true;
}

void TestSharedWidgets::quitFromTheWindow()
{
    QFETCH(bool, handler);
    QFETCH(bool, inTitleBar);
    int quits = 0;
    MyApp app([](MyApp *) {
        auto *screen = new QWidget;
        auto *bar = new TitleBar(QStringLiteral("Screen"), screen);
        bar->setObjectName(QStringLiteral("bar"));
        return screen;
    });
    if (handler)
        app.setQuit([&quits] { ++quits; }, inTitleBar);
    app.show();
    app.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&app));
    auto *bar = app.findChild<TitleBar *>(QStringLiteral("bar"));
    QToolButton *menuButton = bar->windowMenuButton();
    QCOMPARE(menuButton->isVisible(), handler && inTitleBar);

    // Ctrl+Q on any screen, whether or not the menu shows.
    QTest::keyClick(&app, Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(quits, handler ? 1 : 0);
    if (!menuButton->isVisible())
        return;
    auto *quit = menuButton->menu()->findChild<QAction *>(QStringLiteral("quitAction"));
    QVERIFY(quit);
    QCOMPARE(quit->text(), QStringLiteral("Quit"));
    quit->trigger();
    QCOMPARE(quits, 2);
}

#include "tst_sharedwidgets.moc"
