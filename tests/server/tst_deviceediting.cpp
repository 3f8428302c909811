#include "AwaitTask.h"
#include "ServiceEmulator.h"
#include "SocketTestKit.h"
#include "TempEnvironment.h"
#include "TestCertificates.h"
#include "server/DeviceEditing.h"
#include "server/SocketService.h"
#include "store/DatabaseService.h"
#include "store/DeviceFields.h"

#include <QJsonArray>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString domain = u"shop.example"_s;

DeviceRecord pathDevice(const QString &name, const QString &path)
{
    return {{u"device_type"_s, u"path"_s}, {u"raw_name"_s, name}, {u"raw_path"_s, path}, {u"is_active"_s, true}};
}

DeviceRecord fiscal(const QString &name, const QString &vendor, const QVariant &port, const QVariant &rawPath = {})
{
    return {{u"device_type"_s, u"serial"_s}, {u"vendor"_s, vendor},     {u"printer_name"_s, name},
            {u"port"_s, port},             {u"raw_path"_s, rawPath}, {u"is_active"_s, true},
            {u"datecs_x"_s, false},        {u"manual_port"_s, false}, {u"baud_rate"_s, 115200}};
}

} // namespace

// Saving a device without the editor's widgets: a real store file and the TLS service emulator.
class TestDeviceEditing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void refusals_data();
    void refusals();
    void editWithdrawsThenUpdatesAndAnnounces();
    void probedDeviceWaitsForTheKeepAlive();
    void savedWithoutServiceSaysSo();

private:
    void connectLink();
    DeviceRecord storeDevice(const DeviceRecord &record);
    QList<DeviceRecord> stored() const { return DatabaseService(domain).loadAllDevices(); }

    std::unique_ptr<TempEnvironment> env;
    std::unique_ptr<ServiceEmulator> service;
    std::unique_ptr<SocketService> link;
};

void TestDeviceEditing::initTestCase()
{
    QString error;
    const TestCertificates *certs = SocketTestKit::certificates(&error);
    QVERIFY2(certs, qPrintable(error));
    qputenv("QUILLMARSH_CA_FILE", certs->caFile.toLocal8Bit());
}

void TestDeviceEditing::init() { env = std::make_unique<TempEnvironment>(); }

void TestDeviceEditing::cleanup()
{
    if (link)
        link->dispose();
    link.reset();
    service.reset();
    DatabaseService::closeSharedConnection();
    env.reset();
}

void TestDeviceEditing::connectLink()
{
    service = std::make_unique<ServiceEmulator>(SocketTestKit::certificates()->serverConfiguration());
    QVERIFY(service->listen());
    SocketService::Timings timings;
    timings.requestTimeout = 3s;
    link = std::make_unique<SocketService>(service->domain(), u"anna"_s, u"pw"_s, timings);
    QCoro::waitFor(link->init());
    QVERIFY(QTest::qWaitFor([&] { return link->isConnected(); }, 10'000));
}

DeviceRecord TestDeviceEditing::storeDevice(const DeviceRecord &record)
{
    const QString serialId = DatabaseService(domain).insertDevice(record);
    for (const DeviceRecord &device : stored())
        if (DeviceFields::serialId(device) == serialId)
            return device;
    return {};
}

void TestDeviceEditing::refusals_data()
{
    QTest::addColumn<DeviceRecord>("existing"); // stored first (empty: nothing)
    QTest::addColumn<DeviceRecord>("record");
    QTest::addColumn<bool>("editUnstored");
    QTest::addColumn<QString>("error");

    const DeviceRecord none;
    QTest::newRow("name the service knows for another device")
        << none << pathDevice(u" Exports"_s, u"/srv/a"_s) << false
        << u"Name \"Exports\" is already used by another device (not connected now)."_s;
    QTest::newRow("network target of another device")
        << fiscal(u"A"_s, u"direct"_s, {}, u"tcp:10.0.0.5:9100"_s) << fiscal(u"B"_s, u"direct"_s, {}, u"tcp:10.0.0.5:9100"_s)
        << false << u"\"tcp:10.0.0.5:9100\" is already used by another device."_s;
    QTest::newRow("port of another device") << fiscal(u"A"_s, u"direct"_s, u"COM3"_s) << fiscal(u"B"_s, u"direct"_s, u"COM3"_s)
                                            << false << u"Port \"COM3\" is already used by another device."_s;
    QTest::newRow("Bak folder is the EDI folder")
        << none
        << DeviceRecord{{u"device_type"_s, u"edi"_s}, {u"raw_name"_s, u"Invoices"_s}, {u"raw_path"_s, u"/srv/edi/"_s},
                        {u"archive_path"_s, u"/srv/./edi"_s}, {u"is_active"_s, true}}
        << false << u"The Bak folder must differ from the EDI folder"_s;
    QTest::newRow("edited device that is not stored")
        << none << pathDevice(u"Ghost"_s, u"/srv/g"_s) << true << u"This device is not stored and cannot be changed."_s;
}

void TestDeviceEditing::refusals()
{
    QFETCH(DeviceRecord, existing);
    QFETCH(DeviceRecord, record);
    QFETCH(bool, editUnstored);
    QFETCH(QString, error);
    connectLink();
    service->onRequest = [](const ServiceEmulator::Frame &frame) {
        if (frame.event() == u"names")
            return ServiceEmulator::accept(QJsonObject{{u"devices"_s, QJsonArray{QJsonObject{
                {u"serial"_s, u"someone-else"_s}, {u"name"_s, u"exports "_s}, {u"active"_s, false}}}}});
        return ServiceEmulator::accept();
    };
    if (!existing.isEmpty())
        storeDevice(existing);
    const QList<DeviceRecord> before = stored();

    DeviceEditing editing(DatabaseService(domain), link.get());
    const std::optional<DeviceRecord> edited =
        editUnstored ? std::optional<DeviceRecord>(DeviceRecord{{u"serial_id"_s, u"ghost"_s}}) : std::nullopt;
    QCoro::Task<DeviceEditing::SaveOutcome> saving = editing.save(record, edited);
    const DeviceEditing::SaveOutcome outcome = awaitTask(saving);

    QCOMPARE(outcome.error, error);
    QVERIFY(!outcome.saved);
    QCOMPARE(stored(), before);
    QVERIFY(service->framesOf(u"register"_s).isEmpty());
    QVERIFY(service->framesOf(u"unregister"_s).isEmpty());
}

void TestDeviceEditing::editWithdrawsThenUpdatesAndAnnounces()
{
    connectLink();
    const DeviceRecord original = storeDevice(pathDevice(u"Exports"_s, u"/srv/old"_s));
    DeviceRecord changed = pathDevice(u"Exports"_s, u"/srv/new"_s);

    DeviceEditing editing(DatabaseService(domain), link.get());
    QCoro::Task<DeviceEditing::SaveOutcome> saving = editing.save(changed, original);
    const DeviceEditing::SaveOutcome outcome = awaitTask(saving);

    QVERIFY2(outcome.saved, qPrintable(outcome.error));
    QCOMPARE(DeviceFields::serialId(*outcome.saved), DeviceFields::serialId(original));
    QCOMPARE(outcome.saved->value(u"id"_s), original.value(u"id"_s));
    QCOMPARE(stored().size(), 1);
    QCOMPARE(DeviceFields::text(stored().first(), u"raw_path"_s), u"/srv/new"_s);
    QStringList order;
    for (const ServiceEmulator::Frame &frame : service->frames())
        if (frame.event() == u"register" || frame.event() == u"unregister")
            order.append(frame.event());
    QCOMPARE(order, (QStringList{u"unregister"_s, u"register"_s}));
    QVERIFY(outcome.notice.isEmpty());
}

void TestDeviceEditing::probedDeviceWaitsForTheKeepAlive()
{
    connectLink();
    DeviceEditing editing(DatabaseService(domain), link.get());
    QCoro::Task<DeviceEditing::SaveOutcome> saving = editing.save(fiscal(u"Till"_s, u"datecs"_s, u"COM1"_s), std::nullopt);
    const DeviceEditing::SaveOutcome outcome = awaitTask(saving);

    QVERIFY2(outcome.saved, qPrintable(outcome.error));
    QVERIFY(!DeviceFields::serialId(*outcome.saved).isEmpty());
    QCOMPARE(stored().size(), 1);
    QVERIFY(service->framesOf(u"register"_s).isEmpty());
    QVERIFY(outcome.notice.isEmpty());
}

void TestDeviceEditing::savedWithoutServiceSaysSo()
{
    DeviceEditing editing(DatabaseService(domain), nullptr);
    QCoro::Task<DeviceEditing::SaveOutcome> saving = editing.save(pathDevice(u"Exports"_s, u"/srv/x"_s), std::nullopt);
    const DeviceEditing::SaveOutcome outcome = awaitTask(saving);
    QVERIFY(outcome.saved);
    QCOMPARE(outcome.notice, u"Device saved. Will register when connected."_s);
    QCOMPARE(stored().size(), 1);
}

QTEST_GUILESS_MAIN(TestDeviceEditing)
#include "tst_deviceediting.moc"
