#include "AwaitTask.h"
#include "ConsoleCapture.h"
#include "LinkTestSupport.h"
#include "executor/SerialExecutor.h"
#include "links/BluetoothSerialManager.h"
#include "links/MacBluetoothRfcomm.h"
#include "links/SerialPortManager.h"
#include "links/TcpSerialManager.h"
#include "links/UsbSerialManager.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeRfcommChannel.h"
#include "platform/fake/FakeSerialBackend.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace std::chrono_literals;

// Bluetooth channels, mobile Bluetooth and USB links.
class TestOtherLinks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rfcommPortNames_data();
    void rfcommPortNames();
    void rfcommWrite_data();
    void rfcommWrite();
    void rfcommOpen();
    void rfcommOpenTimesOut();
    void rfcommEventsReachOnlyTheirLink();
    void noRfcommComponentHere();
    void usbWatches_data();
    void usbWatches();
    void unconnectedLinksAnswerNotConnected();
    void bluetoothLinkCarriesBytes();
};

void TestOtherLinks::rfcommPortNames_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("isPort");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("label");
    QTest::newRow("upper-case prefix") << QStringLiteral("BT:00:11:22:33:44:55") << true << QStringLiteral("00:11:22:33:44:55")
                                       << QStringLiteral("00:11:22:33:44:55 (Bluetooth)");
    QTest::newRow("lower-case prefix") << QStringLiteral("bt:00:11:22:33:44:55") << true << QStringLiteral("00:11:22:33:44:55")
                                       << QStringLiteral("00:11:22:33:44:55 (Bluetooth)");
    QTest::newRow("serial line") << QStringLiteral("COM3") << false << QString() << QStringLiteral("COM3");
    QTest::newRow("nothing") << QString() << false << QString() << QString();
}

void TestOtherLinks::rfcommPortNames()
{
    QFETCH(QString, port);
    QFETCH(bool, isPort);
    QFETCH(QString, address);
    QFETCH(QString, label);
    QCOMPARE(MacBluetoothRfcomm::isPort(port), isPort);
    if (isPort)
        QCOMPARE(MacBluetoothRfcomm::addressOf(port), address);
    QCOMPARE(MacBluetoothRfcomm::label(port), label);
    QVERIFY(MacBluetoothRfcomm::paired().isEmpty());
}

void TestOtherLinks::rfcommWrite_data()
{
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QVariant>("result");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QString>("error");
    QTest::newRow("written") << true << QVariant(true) << true << QString();
    QTest::newRow("refused") << true << QVariant(false) << false << QString();
    QTest::newRow("no result") << true << QVariant() << false << QString();
    QTest::newRow("failed") << false << QVariant() << false << QStringLiteral("link gone");
}

void TestOtherLinks::rfcommWrite()
{
    QFETCH(bool, ok);
    QFETCH(QVariant, result);
    QFETCH(bool, written);
    QFETCH(QString, error);
    FakeRfcommChannel channel;
    ScopedSeam<RfcommChannel> seam(&channel);

    auto task = MacBluetoothRfcomm::write(QStringLiteral("AA:BB"), QByteArray("\x01\x02"));
    QCOMPARE(channel.requests.size(), 1);
    QCOMPARE(channel.requests.at(0).method, QStringLiteral("write"));
    QCOMPARE(channel.requests.at(0).arguments.value(QStringLiteral("address")).toString(), QStringLiteral("AA:BB"));
    QCOMPARE(channel.requests.at(0).arguments.value(QStringLiteral("data")).toByteArray(), QByteArray("\x01\x02"));
    channel.answer(0, RfcommChannel::Reply{ok, result, error});
    const MacBluetoothRfcomm::WriteOutcome outcome = awaitTask(std::move(task));
    QCOMPARE(outcome.written, written);
    QCOMPARE(outcome.error, error);
}

void TestOtherLinks::rfcommOpen()
{
    FakeRfcommChannel channel;
    ScopedSeam<RfcommChannel> seam(&channel);
    channel.autoAnswer = [](const FakeRfcommChannel::Request &) { return RfcommChannel::Reply{true, {}, {}}; };
    const MacBluetoothRfcomm::Outcome opened = awaitTask(MacBluetoothRfcomm::open(QStringLiteral("AA:BB")));
    QVERIFY(opened.ok);
    QCOMPARE(channel.requests.at(0).method, QStringLiteral("open"));
    QCOMPARE(channel.requests.at(0).arguments, (QVariantMap{{QStringLiteral("address"), QStringLiteral("AA:BB")}}));

    channel.autoAnswer = [](const FakeRfcommChannel::Request &) {
        return RfcommChannel::Reply{false, {}, QStringLiteral("device refused")};
    };
    const MacBluetoothRfcomm::Outcome refused = awaitTask(MacBluetoothRfcomm::close(QStringLiteral("AA:BB")));
    QVERIFY(!refused.ok);
    QCOMPARE(refused.error, QStringLiteral("device refused"));
    QCOMPARE(channel.requests.at(1).method, QStringLiteral("close"));
}

void TestOtherLinks::rfcommOpenTimesOut()
{
    FakeRfcommChannel channel; // never answers
    ScopedSeam<RfcommChannel> seam(&channel);
    const MacBluetoothRfcomm::Outcome outcome = awaitTask(MacBluetoothRfcomm::open(QStringLiteral("AA:BB"), 50ms));
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.error, QStringLiteral("no answer within 0.05 s"));
    // A late answer is dropped quietly.
    channel.answer(0, RfcommChannel::Reply{true, {}, {}});
}

void TestOtherLinks::rfcommEventsReachOnlyTheirLink()
{
    FakeRfcommChannel channel;
    ScopedSeam<RfcommChannel> seam(&channel);
    QObject context;
    QList<QByteArray> mine;
    QList<QByteArray> other;
    MacBluetoothRfcomm::listen(QStringLiteral("AA"), &context, [&](const QByteArray &data) { mine.append(data); });
    MacBluetoothRfcomm::listen(QStringLiteral("BB"), &context, [&](const QByteArray &data) { other.append(data); });

    auto event = [](const QVariant &address, const QVariant &data) {
        return QVariant(QVariantMap{{QStringLiteral("address"), address}, {QStringLiteral("data"), data}});
    };
    channel.sendEvent(event(QStringLiteral("AA"), QByteArray("\x01")));
    channel.sendEvent(event(QStringLiteral("BB"), QByteArray("\x02")));
    channel.sendEvent(event(QStringLiteral("AA"), QStringLiteral("text, not bytes")));
    channel.sendEvent(event(QStringLiteral("AA"), QVariant()));
    channel.sendEvent(QVariant(QStringLiteral("not a map")));
    channel.sendEvent(event(QStringLiteral("AA"), QByteArray("\x03\x04")));
    QCOMPARE(mine, (QList<QByteArray>{QByteArray("\x01"), QByteArray("\x03\x04")}));
    QCOMPARE(other, QList<QByteArray>{QByteArray("\x02")});
}

void TestOtherLinks::noRfcommComponentHere()
{
    // Without a double in place the bridge talks to the system's channel, and this system has
    // no RFCOMM component: requests fail instead of hanging.
    const MacBluetoothRfcomm::Outcome outcome = awaitTask(MacBluetoothRfcomm::open(QStringLiteral("AA:BB")));
    QVERIFY(!outcome.ok);
    QVERIFY(outcome.error.contains(QStringLiteral("no Bluetooth RFCOMM component")));
    const MacBluetoothRfcomm::WriteOutcome write = awaitTask(MacBluetoothRfcomm::write(QStringLiteral("AA:BB"), "x"));
    QVERIFY(!write.written);
}

void TestOtherLinks::usbWatches_data()
{
    QTest::addColumn<DeviceRecord>("device");
    QTest::addColumn<bool>("expected");
    const DeviceRecord base = serialRecord(QStringLiteral("D"), QString(), {{QStringLiteral("raw_name"), QStringLiteral("usb:1234")}});
    auto with = [&](const QString &key, const QVariant &value) {
        DeviceRecord d = base;
        d.insert(key, value);
        return d;
    };
    QTest::newRow("usb serial") << base << true;
    QTest::newRow("pos") << with(QStringLiteral("device_type"), QStringLiteral("pos")) << true;
    QTest::newRow("prefix is case-sensitive") << with(QStringLiteral("raw_name"), QStringLiteral("USB:x")) << false;
    QTest::newRow("inactive") << with(QStringLiteral("is_active"), false) << false;
    QTest::newRow("bluetooth type") << with(QStringLiteral("device_type"), QStringLiteral("bluetooth")) << false;
    QTest::newRow("no raw name") << with(QStringLiteral("raw_name"), QVariant()) << false;
}

void TestOtherLinks::usbWatches()
{
    QFETCH(DeviceRecord, device);
    QFETCH(bool, expected);
    UsbSerialManager manager;
    QCOMPARE(manager.watches(device), expected);
}

void TestOtherLinks::unconnectedLinksAnswerNotConnected()
{
    FakeSerialBackend backend;
    ScopedSeam<SerialBackend> seam(&backend);
    SerialPortManager serialPorts;
    BluetoothSerialManager bluetooth;
    TcpSerialManager tcp;
    UsbSerialManager usb;
    const DeviceRecord btDevice = serialRecord(QStringLiteral("BT-1"), QString(), {{QStringLiteral("device_type"), QStringLiteral("bluetooth")}});
    const DeviceRecord usbDevice = serialRecord(QStringLiteral("USB-1"), QString(), {{QStringLiteral("raw_name"), QStringLiteral("usb:1")}});
    const DeviceRecord channelDevice = serialRecord(QStringLiteral("CH-1"), QStringLiteral("bt:00:11:22:33:44:55"));
    bluetooth.init({btDevice});
    usb.init({usbDevice});
    serialPorts.init({channelDevice});
    runQueued();

    SerialExecutor executor({&bluetooth, &tcp, &usb, &serialPorts}, nullptr);
    executor.updateDevices({btDevice, usbDevice, channelDevice});
    const Ask ask{{QStringLiteral("command"), QStringLiteral("ask")}, {QStringLiteral("cmd"), 0x4A}};
    ConsoleCapture console;
    const QList<QPair<QString, QString>> expected{
        {QStringLiteral("BT-1"), QStringLiteral("[Executor] BT not connected for BT-1")},
        {QStringLiteral("USB-1"), QStringLiteral("[Executor] USB not connected for USB-1")},
        {QStringLiteral("CH-1"), QStringLiteral("[Executor] Bluetooth not open for CH-1")},
    };
    for (const auto &[serial, line] : expected) {
        const CommandResult result = awaitTask(executor.handleAsk(serial, ask));
        QCOMPARE(result.value(QStringLiteral("message")).toString(), QStringLiteral("not_connected"));
        QVERIFY2(console.lines.contains(line), qPrintable(line));
    }
    QVERIFY(!bluetooth.isConnected(QStringLiteral("BT-1")));
    QVERIFY(!usb.isConnected(QStringLiteral("USB-1")));
    QVERIFY(usb.statusTable().value().isEmpty());
}

void TestOtherLinks::bluetoothLinkCarriesBytes()
{
    // A connected socket pair stands in for an opened Bluetooth serial link.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    auto *link = new QTcpSocket;
    link->connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(server.waitForNewConnection(5000));
    QTcpSocket *device = server.nextPendingConnection();
    QTRY_COMPARE(link->state(), QAbstractSocket::ConnectedState);

    BluetoothSerialManager manager;
    LinkEvents events;
    events.attach(manager);
    const DeviceRecord record = serialRecord(QStringLiteral("BT-1"), QString(), {{QStringLiteral("device_type"), QStringLiteral("bluetooth")}});
    manager.init({record});
    manager.adoptConnection(QStringLiteral("BT-1"), link);
    QCOMPARE(events.events, QStringList{QStringLiteral("up:BT-1")});
    QCOMPARE(events.upRecords, QList<DeviceRecord>{record});
    QVERIFY(manager.isConnected(QStringLiteral("BT-1")));

    ReplyStream *stream = manager.getStream(QStringLiteral("BT-1"));
    QVERIFY(stream);
    QSignalSpy chunks(stream, &ReplyStream::chunk);
    device->write("\x06\x30");
    QVERIFY(chunks.wait());
    QCOMPARE(chunks.at(0).at(0).toByteArray(), QByteArray("\x06\x30"));

    manager.writeSync(QStringLiteral("BT-1"), "ping");
    QTRY_COMPARE(device->bytesAvailable(), qint64(4));
    QCOMPARE(device->readAll(), QByteArray("ping"));

    // The device ends the link: reported down once.
    device->disconnectFromHost();
    QTRY_COMPARE(events.events, (QStringList{QStringLiteral("up:BT-1"), QStringLiteral("down:BT-1")}));
    QVERIFY(!manager.getStream(QStringLiteral("BT-1")));
    manager.writeSync(QStringLiteral("BT-1"), "nobody"); // no link: nothing happens

    manager.disposeAll();
    QCOMPARE(events.events.size(), 2);
    QVERIFY(manager.statusTable().value().isEmpty());
}

QTEST_GUILESS_MAIN(TestOtherLinks)
#include "tst_otherlinks.moc"
