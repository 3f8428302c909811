#include "platform/linux/DBusNotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QtTest>

// Stands in for the desktop's notification service, on its own connection to the private
// session bus, so the bridge's calls really cross the bus.
class FakeNotificationService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call
    {
        QString appName;
        uint replacesId;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout;
    };
    QList<Call> calls;
    QString refusal; // set: every call is answered with this error
    uint nextId = 40;

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        calls.append({appName, replacesId, summary, body, actions, hints, timeout});
        if (!refusal.isEmpty()) {
            sendErrorReply(QDBusError::Failed, refusal);
            return 0;
        }
        return replacesId ? replacesId : ++nextId;
    }
};

class TestDBusNotifier : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void callsServiceAndReplacesPrevious();
    void refusedCallReportsError();
    void missingServiceReportsError();

private:
    QDBusConnection serviceBus{QStringLiteral("none")};
    FakeNotificationService service;
};

void TestDBusNotifier::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("no session bus: run under dbus-run-session (ctest does)");
    QCoreApplication::setApplicationName(QStringLiteral("Quillmarsh App"));
    serviceBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-service"));
    QVERIFY2(serviceBus.isConnected(), qPrintable(serviceBus.lastError().message()));
    QVERIFY(serviceBus.registerObject(QString::fromLatin1(DBusNotifier::path), &service,
                                      QDBusConnection::ExportAllSlots));
}

void TestDBusNotifier::init()
{
    service.calls.clear();
    service.refusal.clear();
    QVERIFY(serviceBus.registerService(QString::fromLatin1(DBusNotifier::service)));
}

void TestDBusNotifier::cleanup()
{
    serviceBus.unregisterService(QString::fromLatin1(DBusNotifier::service));
}

void TestDBusNotifier::callsServiceAndReplacesPrevious()
{
    DBusNotifier notifier;
    QStringList errors;
    auto onError = [&errors](const QString &error) { errors.append(error); };
    // Sent back to back: the second must still name the first one's id.
    notifier.notify(QStringLiteral("Tallyhaven v58 is ready"), QStringLiteral("Click \"⬆ Update to v58\""), onError);
    notifier.notify(QStringLiteral("Update failed"), QString(), onError);
    QTRY_COMPARE(service.calls.size(), 2);

    const auto &first = service.calls[0];
    QCOMPARE(first.appName, QStringLiteral("Quillmarsh App"));
    QCOMPARE(first.replacesId, 0u);
    QCOMPARE(first.summary, QStringLiteral("Tallyhaven v58 is ready"));
    QCOMPARE(first.body, QStringLiteral("Click \"⬆ Update to v58\""));
    QVERIFY(first.actions.isEmpty());
    QCOMPARE(first.timeout, -1);

    const auto &second = service.calls[1];
    QCOMPARE(second.replacesId, 41u);
    QCOMPARE(second.summary, QStringLiteral("Update failed"));

    notifier.notify(QStringLiteral("You have the latest version v58"), QString(), onError);
    QTRY_COMPARE(service.calls.size(), 3);
    QCOMPARE(service.calls[2].replacesId, 41u);
    QVERIFY(errors.isEmpty());
}

void TestDBusNotifier::refusedCallReportsError()
{
    DBusNotifier notifier;
    service.refusal = QStringLiteral("too many notifications");
    QStringList errors;
    notifier.notify(QStringLiteral("Update failed"), QString(), [&errors](const QString &e) { errors.append(e); });
    QTRY_COMPARE(errors, QStringList{QStringLiteral("too many notifications")});

    // The queue goes on after a failure.
    service.refusal.clear();
    notifier.notify(QStringLiteral("again"), QString(), [&errors](const QString &e) { errors.append(e); });
    QTRY_COMPARE(service.calls.size(), 2);
    QCOMPARE(service.calls[1].replacesId, 0u);
    QCOMPARE(errors.size(), 1);
}

void TestDBusNotifier::missingServiceReportsError()
{
    serviceBus.unregisterService(QString::fromLatin1(DBusNotifier::service));
    DBusNotifier notifier;
    QStringList errors;
    notifier.notify(QStringLiteral("Update failed"), QString(), [&errors](const QString &e) { errors.append(e); });
    QTRY_COMPARE(errors.size(), 1);
    QVERIFY2(errors[0].contains(QLatin1String("org.freedesktop.Notifications")), qPrintable(errors[0]));
    QVERIFY(service.calls.isEmpty());
}

QTEST_GUILESS_MAIN(TestDBusNotifier)
#include "tst_dbusnotifier.moc"
