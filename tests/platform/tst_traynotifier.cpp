#include "platform/TrayNotifier.h"

#include <QtTest>

// Tray notices as far as they can be followed offscreen, where Qt has no tray to draw a message
// in: the set-up and every reason a notice cannot be shown. (That a shown tray icon puts the
// message on screen is Qt's and the system's part.)
class TestTrayNotifier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void setUp_data();
    void setUp();
    void noticeThatCannotBeShownFails();
    void titleOnlyNoticeShowsTitleAsText_data();
    void titleOnlyNoticeShowsTitleAsText();

private:
    static QIcon someIcon();
};

QIcon TestTrayNotifier::someIcon()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::darkMagenta);
    return QIcon(pixmap);
}

void TestTrayNotifier::setUp_data()
{
    QTest::addColumn<bool>("withTray");
    QTest::addColumn<QString>("registrationError"); // empty: the registration succeeds
    QTest::addColumn<QString>("expected");          // empty: set up

    QTest::newRow("ready") << true << QString() << QString();
    QTest::newRow("no tray icon") << false << QString() << QStringLiteral("the bridge has no tray icon");
    QTest::newRow("registration refused")
        << true << QStringLiteral("the application id could not be set: Access is denied.")
        << QStringLiteral("the application id could not be set: Access is denied.");
}

void TestTrayNotifier::setUp()
{
    QFETCH(bool, withTray);
    QFETCH(QString, registrationError);
    QFETCH(QString, expected);
    QSystemTrayIcon tray(someIcon());
    int registrations = 0;
    TrayNotifier notifier([&]() -> std::optional<QString> {
        ++registrations;
        if (registrationError.isEmpty())
            return std::nullopt;
        return registrationError;
    });
    const std::optional<QString> error = notifier.setUp(withTray ? &tray : nullptr);
    QCOMPARE(error.value_or(QString()), expected);
    QCOMPARE(registrations, 1);

    // A failed set-up is what every notice says afterwards.
    if (!expected.isEmpty()) {
        QStringList errors;
        notifier.notify(QStringLiteral("Update failed"), QString(), [&](const QString &e) { errors.append(e); });
        QCOMPARE(errors, QStringList{expected});
    }
}

void TestTrayNotifier::noticeThatCannotBeShownFails()
{
    QStringList errors;
    auto onError = [&errors](const QString &error) { errors.append(error); };

    TrayNotifier notSetUp;
    notSetUp.notify(QStringLiteral("Tallyhaven v58 is ready"), QStringLiteral("body"), onError);
    QCOMPARE(errors, QStringList{QStringLiteral("notifications were not set up")});

    errors.clear();
    auto tray = std::make_unique<QSystemTrayIcon>(someIcon());
    TrayNotifier notifier;
    QCOMPARE(notifier.setUp(tray.get()), std::nullopt);
    notifier.notify(QStringLiteral("Tallyhaven v58 is ready"), QStringLiteral("body"), onError);
    tray->show();
    // Offscreen there is no tray to show the icon in.
    notifier.notify(QStringLiteral("Tallyhaven v58 is ready"), QStringLiteral("body"), onError);
    tray.reset();
    notifier.notify(QStringLiteral("Tallyhaven v58 is ready"), QStringLiteral("body"), onError);
    QCOMPARE(errors, (QStringList{QStringLiteral("the tray icon is not shown"),
                                  QStringLiteral("this desktop has no system tray"),
                                  QStringLiteral("the tray icon is gone")}));
}

void TestTrayNotifier::titleOnlyNoticeShowsTitleAsText_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("shownTitle");
    QTest::addColumn<QString>("shownText");
    QTest::newRow("title and body") << QStringLiteral("Tallyhaven v58 is ready")
                                    << QStringLiteral("Click \"⬆ Update to v58\" in the tray menu")
                                    << QStringLiteral("Tallyhaven v58 is ready")
                                    << QStringLiteral("Click \"⬆ Update to v58\" in the tray menu");
    QTest::newRow("title only") << QStringLiteral("Cannot reach the update server") << QString() << QString()
                                << QStringLiteral("Cannot reach the update server");
}

void TestTrayNotifier::titleOnlyNoticeShowsTitleAsText()
{
    QFETCH(QString, title);
    QFETCH(QString, body);
    QFETCH(QString, shownTitle);
    QFETCH(QString, shownText);
    const auto [t, text] = TrayNotifier::message(title, body);
    QCOMPARE(t, shownTitle);
    QCOMPARE(text, shownText);
}

QTEST_MAIN(TestTrayNotifier)
#include "tst_traynotifier.moc"
