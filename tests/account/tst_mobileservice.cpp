// The mobile background service: its entry point and events on the service's side, and the home
// controller keeping its notification up to date, both through the platform's test double.

#include "AwaitTask.h"
#include "SocketTestKit.h"
#include "TempEnvironment.h"

#include "app/MobileBackgroundService.h"
#include "platform/fake/FakeForegroundService.h"
#include "account/HomeController.h"
#include "account/MobileStatusText.h"
#include "store/CredentialService.h"
#include "store/DatabaseService.h"

#include <QBuffer>
#include <QTcpServer>
#include <QtTest>

using namespace SocketTestKit;
using namespace Qt::StringLiterals;

namespace {

using States = QMap<QString, bool>;

DeviceRecord device(const QString &serial, const QString &type, const QVariantMap &more = {})
{
    DeviceRecord record = more;
    record.insert(u"serial_id"_s, serial);
    record.insert(u"device_type"_s, type);
    record.insert(u"is_active"_s, true);
    return record;
}

QString lastStatusText(const FakeForegroundService &service)
{
    for (qsizetype i = service.invoked.size() - 1; i >= 0; --i)
        if (service.invoked[i].first == u"updateStatus"_s)
            return service.invoked[i].second.value(u"text"_s).toString();
    return QString();
}

} // namespace

class TestMobileService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void deviceLines_data();
    void deviceLines();
    void startShowsConnectingAndSubscribes_data();
    void startShowsConnectingAndSubscribes();
    void events_data();
    void events();

    void controllerKeepsTheNotificationUpToDate();

private:
    static FakeServiceInstance &startedService(FakeForegroundService &service);
};

void TestMobileService::initTestCase()
{
    QString error;
    const TestCertificates *certs = certificates(&error);
    QVERIFY2(certs, qPrintable(error));
    qputenv("QUILLMARSH_CA_FILE", certs->caFile.toLocal8Bit());
}

void TestMobileService::deviceLines_data()
{
    QTest::addColumn<QList<DeviceRecord>>("devices");
    QTest::addColumn<States>("tcp");
    QTest::addColumn<States>("usb");
    QTest::addColumn<States>("bluetooth");
    QTest::addColumn<QStringList>("lines");

    const DeviceRecord tcp = device(u"t"_s, u"serial"_s, {{u"printer_name"_s, u"Till"_s}, {u"raw_path"_s, u"tcp:10.0.0.5"_s}});
    const DeviceRecord tcpPos = device(u"tp"_s, u"pos"_s, {{u"printer_name"_s, u"Card"_s}, {u"raw_path"_s, u"TCP:[::1]:4999"_s}});
    const DeviceRecord usb = device(u"u"_s, u"pos"_s, {{u"printer_name"_s, u"Pinpad"_s}, {u"raw_name"_s, u"usb:1a86"_s}});
    const DeviceRecord bt = device(u"b"_s, u"bluetooth"_s, {{u"printer_name"_s, u"Pocket"_s}});
    const DeviceRecord unnamed = device(u"n"_s, u"bluetooth"_s);
    const DeviceRecord serialLine = device(u"s"_s, u"serial"_s, {{u"printer_name"_s, u"Desk"_s}, {u"port"_s, u"COM3"_s}});
    const DeviceRecord folder = device(u"f"_s, u"path"_s, {{u"raw_path"_s, u"tcp:not-a-device"_s}});
    const DeviceRecord usbName = device(u"x"_s, u"local"_s, {{u"raw_name"_s, u"usb:printer"_s}});

    QTest::newRow("every kind up, in list order")
        << QList<DeviceRecord>{bt, tcp, usb, tcpPos} << States{{u"t"_s, true}, {u"tp"_s, true}}
        << States{{u"u"_s, true}} << States{{u"b"_s, true}}
        << QStringList{u"✓ Pocket"_s, u"✓ Till"_s, u"✓ Pinpad"_s, u"✓ Card"_s};
    QTest::newRow("down or never reported")
        << QList<DeviceRecord>{tcp, usb, bt, tcpPos} << States{{u"t"_s, false}} << States{} << States{{u"b"_s, false}}
        << QStringList{u"✗ Till"_s, u"✗ Pinpad"_s, u"✗ Pocket"_s, u"✗ Card"_s};
    // Each row's state comes from its own kind's table only.
    QTest::newRow("up in another kind's table")
        << QList<DeviceRecord>{tcp, usb, bt} << States{{u"u"_s, true}, {u"b"_s, true}}
        << States{{u"t"_s, true}, {u"b"_s, true}} << States{{u"t"_s, true}, {u"u"_s, true}}
        << QStringList{u"✗ Till"_s, u"✗ Pinpad"_s, u"✗ Pocket"_s};
    QTest::newRow("no printer_name")
        << QList<DeviceRecord>{unnamed} << States{} << States{} << States{} << QStringList{u"✗ Unknown"_s};
    QTest::newRow("not mobile: serial line, folder, printer")
        << QList<DeviceRecord>{serialLine, folder, usbName} << States{{u"f"_s, true}} << States{{u"x"_s, true}}
        << States{{u"s"_s, true}} << QStringList{};
}

void TestMobileService::deviceLines()
{
    QFETCH(QList<DeviceRecord>, devices);
    QFETCH(States, tcp);
    QFETCH(States, usb);
    QFETCH(States, bluetooth);
    QFETCH(QStringList, lines);
    QCOMPARE(MobileStatusText::deviceLines(devices, {tcp, usb, bluetooth}), lines);
}

FakeServiceInstance &TestMobileService::startedService(FakeForegroundService &service)
{
    service.configure(&MobileBackgroundService::_onServiceStart);
    service.start();
    return service.instance;
}

void TestMobileService::startShowsConnectingAndSubscribes_data()
{
    QTest::addColumn<bool>("foreground");
    QTest::addColumn<QStringList>("subscribed");
    QTest::newRow("system with foreground services")
        << true << QStringList{u"setAsForeground"_s, u"updateStatus"_s, u"stop"_s, u"killApp"_s};
    QTest::newRow("system without") << false << QStringList{u"updateStatus"_s, u"stop"_s, u"killApp"_s};
}

void TestMobileService::startShowsConnectingAndSubscribes()
{
    QFETCH(bool, foreground);
    QFETCH(QStringList, subscribed);
    FakeForegroundService service;
    service.instance.foregroundSupported = foreground;
    FakeServiceInstance &instance = startedService(service);

    QCOMPARE(instance.initialiseCalls, 1);
    QCOMPARE(instance.subscribed, subscribed);
    QCOMPARE(instance.shown.size(), 1);
    const ServiceNotification &shown = instance.shown[0];
    QCOMPARE(shown.id, 1001);
    QCOMPARE(shown.channelId, u"brivotab_channel"_s);
    QCOMPARE(shown.channelName, u"Brivotab Service"_s);
    QCOMPARE(shown.channelDescription, u"Keeps the socket connection alive"_s);
    QCOMPARE(shown.importance, ServiceNotification::Level::low);
    QCOMPARE(shown.priority, ServiceNotification::Level::low);
    QVERIFY(shown.longText);
    QCOMPARE(shown.title, u"Brivotab"_s);
    QCOMPARE(shown.body, u"Connecting…"_s);

    service.invoke(u"setAsForeground"_s, {});
    QCOMPARE(instance.foregroundCalls, foreground ? 1 : 0);
}

void TestMobileService::events_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QVariantMap>("data");
    QTest::addColumn<QString>("body"); // null: the notification is gone
    QTest::addColumn<int>("stops");
    QTest::addColumn<int>("exits");

    QTest::newRow("updateStatus with text")
        << u"updateStatus"_s << QVariantMap{{u"text"_s, u"Server connected\n✓ Till"_s}} << u"Server connected\n✓ Till"_s
        << 0 << 0;
    QTest::newRow("updateStatus without data") << u"updateStatus"_s << QVariantMap() << u"Running…"_s << 0 << 0;
    QTest::newRow("updateStatus without text")
        << u"updateStatus"_s << QVariantMap{{u"other"_s, u"x"_s}} << u"Running…"_s << 0 << 0;
    QTest::newRow("updateStatus with empty text")
        << u"updateStatus"_s << QVariantMap{{u"text"_s, QString()}} << u"Running…"_s << 0 << 0;
    QTest::newRow("stop") << u"stop"_s << QVariantMap() << QString() << 1 << 0;
    QTest::newRow("killApp") << u"killApp"_s << QVariantMap() << QString() << 1 << 1;
}

void TestMobileService::events()
{
    QFETCH(QString, event);
    QFETCH(QVariantMap, data);
    QFETCH(QString, body);
    QFETCH(int, stops);
    QFETCH(int, exits);
    FakeForegroundService service;
    FakeServiceInstance &instance = startedService(service);

    service.invoke(event, data);
    if (body.isNull()) {
        QVERIFY(!instance.visible);
        QCOMPARE(instance.cancelled, QList<int>{1001});
        QVERIFY(!service.running);
    } else {
        QVERIFY(instance.visible);
        QCOMPARE(instance.visible->id, 1001);
        QCOMPARE(instance.visible->title, u"Brivotab"_s);
        QCOMPARE(instance.visible->body, body);
    }
    QCOMPARE(instance.stopCalls, stops);
    QCOMPARE(instance.exitCalls, exits);
}

void TestMobileService::controllerKeepsTheNotificationUpToDate()
{
    TempEnvironment env;
    ServiceEmulator emulator(certificates()->serverConfiguration());
    QVERIFY2(emulator.listen(), qPrintable(emulator.errorString()));
    FakeConnectivity connectivity;
    ScopedSeam<Connectivity> scopedConnectivity(&connectivity);
    FakeForegroundService service;
    service.configure(&MobileBackgroundService::_onServiceStart);
    ScopedSeam<ForegroundService> scopedService(&service);

    QTcpServer terminal;
    QVERIFY(terminal.listen(QHostAddress::LocalHost));
    QTcpServer gone;
    QVERIFY(gone.listen(QHostAddress::LocalHost));
    const quint16 gonePort = gone.serverPort();
    gone.close();

    const QString domain = emulator.domain();
    const DatabaseService store(domain);
    // Raw devices: no keep-alive probe waits on the silent test sockets.
    store.insertDevice(device(u"tcp-up"_s, u"serial"_s,
                              {{u"vendor"_s, u"direct"_s}, {u"printer_name"_s, u"Card terminal"_s},
                               {u"raw_path"_s, u"tcp:127.0.0.1:%1"_s.arg(terminal.serverPort())}}));
    store.insertDevice(device(u"folder"_s, u"path"_s, {{u"raw_name"_s, u"Out"_s}, {u"raw_path"_s, env.tempDir()}}));
    store.insertDevice(device(u"usb"_s, u"pos"_s, {{u"vendor"_s, u"dsk"_s}, {u"printer_name"_s, u"Pinpad"_s},
                                                  {u"raw_name"_s, u"usb:1a86"_s}}));
    store.insertDevice(device(u"bt"_s, u"bluetooth"_s, {{u"vendor"_s, u"direct"_s}}));
    store.insertDevice(device(u"tcp-off"_s, u"serial"_s,
                              {{u"vendor"_s, u"direct"_s}, {u"printer_name"_s, u"Back office"_s},
                               {u"raw_path"_s, u"tcp:127.0.0.1:%1"_s.arg(gonePort)}}));

    auto credentials = std::make_shared<CredentialService>();
    credentials->init();
    {
        HomeController home(credentials, Login{domain, u"shop"_s, u"pw"_s}, testHomeTimings());
        home.initState();
        // Started with the controller, made a foreground service, and told the state at once.
        QCOMPARE(service.startCalls, 1);
        QVERIFY(service.running);
        QCOMPARE(service.invoked.value(0).first, u"setAsForeground"_s);
        QCOMPARE(service.instance.foregroundCalls, 1);
        QCOMPARE(service.invoked.value(1).first, u"updateStatus"_s);

        const QString connected = u"Server connected\n✓ Card terminal\n✗ Pinpad\n✗ Unknown\n✗ Back office"_s;
        QTRY_COMPARE_WITH_TIMEOUT(lastStatusText(service), connected, 10000);
        QCOMPARE(service.instance.visible->body, connected);

        // A Bluetooth link that comes up changes its mark.
        auto *link = new QBuffer;
        QVERIFY(link->open(QIODevice::ReadWrite));
        home.mobileBluetooth.adoptConnection(u"bt"_s, link);
        QCOMPARE(lastStatusText(service), u"Server connected\n✓ Card terminal\n✗ Pinpad\n✓ Unknown\n✗ Back office"_s);

        // The service's own "killApp" ends the process even with the server link up.
        QVERIFY(home.socket()->isConnected());
        service.invoke(u"killApp"_s, {});
        QCOMPARE(service.instance.exitCalls, 1);
        QVERIFY(!service.instance.visible);

        const qsizetype before = service.invoked.size();
        awaitTask(home.logout());
        QCOMPARE(service.invoked.value(before).first, u"stop"_s);
    }
    // The closed link and the requests it ended go before their owners do.
    QTRY_COMPARE(emulator.openConnections(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    DatabaseService::closeSharedConnection();
}

QTEST_GUILESS_MAIN(TestMobileService)
#include "tst_mobileservice.moc"
