#include "AwaitTask.h"
#include "ServiceEmulator.h"
#include "SocketTestKit.h"
#include "TempEnvironment.h"
#include "TestCertificates.h"
#include "cli/DeviceRequests.h"
#include "account/DeviceEditing.h"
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
            {u"datecs_x"_s, false},        {u"manual_port"_s, false}, {u"baud_rate"_s, 115200},
            {u"data_bits"_s, 8},           {u"parity"_s, u"None"_s}, {u"stop_bits"_s, u"1"_s}};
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
    void requestsRefusedByTheFieldRules_data();
    void requestsRefusedByTheFieldRules();
    void requestsFindADeviceByIdOrUniqueName_data();
    void requestsFindADeviceByIdOrUniqueName();
    void nameCheckedInTheStoreWithoutTheService_data();
    void nameCheckedInTheStoreWithoutTheService();
    void nameTakenBy_data();
    void nameTakenBy();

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
        << false << u"archive_path: The Bak folder must differ from the EDI folder"_s;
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

void TestDeviceEditing::requestsRefusedByTheFieldRules_data()
{
    QTest::addColumn<QJsonObject>("device");
    QTest::addColumn<QString>("error");

    QJsonObject till = QJsonObject::fromVariantMap(fiscal(u"Till"_s, u"datecs"_s, u"COM1"_s));
    QJsonObject noName = till;
    noName.remove(u"printer_name"_s);
    QTest::newRow("fiscal printer without a name") << noName << u"printer_name: Required"_s;
    QJsonObject noLine = till;
    noLine.insert(u"port"_s, QJsonValue::Null);
    noLine.remove(u"baud_rate"_s);
    QTest::newRow("fiscal printer without a line or speed")
        << noLine << u"port: Please choose a port; baud_rate: Required"_s;
    QJsonObject badTarget = till;
    badTarget.insert(u"raw_path"_s, u"tcp:10.0.0.5:0"_s);
    QTest::newRow("network port 0") << badTarget << u"raw_path: Invalid"_s;
    QTest::newRow("path without a folder")
        << QJsonObject{{u"device_type"_s, u"path"_s}, {u"raw_name"_s, u"Exports"_s}, {u"is_active"_s, true}}
        << u"raw_path: Please enter a path"_s;
    QTest::newRow("edi without a Bak folder")
        << QJsonObject{{u"device_type"_s, u"edi"_s}, {u"raw_name"_s, u"Orders"_s}, {u"raw_path"_s, u"/srv/edi"_s}}
        << u"archive_path: Please choose the Bak folder"_s;
}

void TestDeviceEditing::requestsRefusedByTheFieldRules()
{
    QFETCH(QJsonObject, device);
    QFETCH(QString, error);
    // The control socket's "devices add", with the service up: the rules run before anything is
    // stored or sent.
    connectLink();
    const DeviceRequests requests{DatabaseService(domain)};
    QCoro::Task<QJsonObject> handling =
        requests.handle(QJsonObject{{u"command"_s, u"devices"_s}, {u"action"_s, u"add"_s}, {u"device"_s, device}});
    const QJsonObject answer = awaitTask(handling);
    QCOMPARE(answer, (QJsonObject{{u"ok"_s, false}, {u"error"_s, error}}));
    QVERIFY(stored().isEmpty());
    QVERIFY(service->framesOf(u"names"_s).isEmpty());
    QVERIFY(service->framesOf(u"register"_s).isEmpty());
}

void TestDeviceEditing::requestsFindADeviceByIdOrUniqueName_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("found"); // the serial_id, or the error
    QTest::addColumn<bool>("ok");

    QTest::newRow("serial_id") << u"fp-1"_s << u"fp-1"_s << true;
    QTest::newRow("unique name, any case") << u" front TILL "_s << u"fp-1"_s << true;
    QTest::newRow("a name two devices have")
        << u"Exports"_s << u"2 devices are named \"Exports\"; give the serial_id of the one you mean."_s << false;
    QTest::newRow("an id before a name") << u"Exports"_s.toLower() << u"exports"_s << true;
    QTest::newRow("nothing") << u"Back till"_s << u"No device \"Back till\" in the account of %1."_s.arg(domain) << false;
}

void TestDeviceEditing::requestsFindADeviceByIdOrUniqueName()
{
    QFETCH(QString, given);
    QFETCH(QString, found);
    QFETCH(bool, ok);
    DeviceRecord till = fiscal(u"Front till"_s, u"direct"_s, u"COM1"_s);
    till.insert(u"serial_id"_s, u"fp-1"_s);
    storeDevice(till);
    storeDevice(pathDevice(u"Exports"_s, u"/srv/a"_s));
    DeviceRecord named = pathDevice(u"exports"_s, u"/srv/b"_s);
    named.insert(u"serial_id"_s, u"exports"_s);
    storeDevice(named);

    const DeviceRequests requests{DatabaseService(domain)};
    for (const QString &action : {u"show"_s, u"remove"_s}) {
        QCoro::Task<QJsonObject> handling = requests.handle(
            QJsonObject{{u"command"_s, u"devices"_s}, {u"action"_s, action}, {u"serial_id"_s, given}});
        const QJsonObject answer = awaitTask(handling);
        QCOMPARE(answer.value(u"ok"_s).toBool(), ok);
        if (!ok) {
            QCOMPARE(answer.value(u"error"_s).toString(), found);
            continue;
        }
        const QString serialId = action == u"show" ? answer.value(u"device"_s).toObject().value(u"serial_id"_s).toString()
                                                   : answer.value(u"serial_id"_s).toString();
        QCOMPARE(serialId, found);
    }
    QCOMPARE(stored().size(), ok ? 2 : 3);
}

void TestDeviceEditing::nameCheckedInTheStoreWithoutTheService_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("editTheStoredOne");
    QTest::addColumn<QString>("error"); // empty: saved

    const QString taken = u"Name \"%1\" is already used by another device stored here (the service could not be asked)."_s;
    QTest::newRow("same name") << u"Till 1"_s << false << taken.arg(u"Till 1"_s);
    QTest::newRow("other case, blanks around") << u" till 1 "_s << false << taken.arg(u"till 1"_s);
    QTest::newRow("another name") << u"Till 2"_s << false << QString();
    QTest::newRow("its own name when edited") << u"Till 1"_s << true << QString();
}

void TestDeviceEditing::nameCheckedInTheStoreWithoutTheService()
{
    QFETCH(QString, name);
    QFETCH(bool, editTheStoredOne);
    QFETCH(QString, error);
    const DeviceRecord first = storeDevice(fiscal(u"Till 1"_s, u"direct"_s, u"COM1"_s));
    // A link that is not up cannot be asked either.
    SocketService::Timings timings;
    timings.requestTimeout = 3s;
    SocketService down(u"127.0.0.1:1"_s, u"anna"_s, u"pw"_s, timings);
    for (SocketService *socket : {static_cast<SocketService *>(nullptr), &down}) {
        DeviceEditing editing(DatabaseService(domain), socket);
        const std::optional<DeviceRecord> edited = editTheStoredOne ? std::optional(first) : std::nullopt;
        QCoro::Task<DeviceEditing::SaveOutcome> saving =
            editing.save(fiscal(name, u"direct"_s, editTheStoredOne ? u"COM1"_s : u"COM2"_s), edited);
        const DeviceEditing::SaveOutcome outcome = awaitTask(saving);
        QCOMPARE(outcome.error, error);
        QCOMPARE(outcome.saved.has_value(), error.isEmpty());
        if (outcome.saved && !editTheStoredOne) {
            DatabaseService(domain).deleteDevice(*DeviceFields::rowId(stored().last()));
        }
        QCOMPARE(stored().size(), 1);
    }
}

void TestDeviceEditing::nameTakenBy_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("takenBy"); // serial of the entry found; empty: none

    QTest::newRow("another device, other case and blanks") << u"  till ONE "_s << u"mine"_s << u"other"_s;
    QTest::newRow("own entry never counts") << u"My Printer"_s << u"mine"_s << QString();
    QTest::newRow("first match in list order") << u"bar"_s << u"mine"_s << u"bar-1"_s;
    QTest::newRow("blank name") << u"   "_s << u"mine"_s << QString();
    QTest::newRow("empty name matches no nameless entry") << u""_s << u"mine"_s << QString();
    QTest::newRow("no match") << u"Kitchen"_s << u"mine"_s << QString();
}

void TestDeviceEditing::nameTakenBy()
{
    QFETCH(QString, name);
    QFETCH(QString, serial);
    QFETCH(QString, takenBy);
    const QList<QVariantMap> entries = {
        {{u"serial"_s, u"mine"_s}, {u"name"_s, u"My Printer"_s}},
        {{u"serial"_s, u"nameless"_s}},
        {{u"serial"_s, u"other"_s}, {u"name"_s, u"Till One"_s}},
        {{u"serial"_s, u"bar-1"_s}, {u"name"_s, u"Bar"_s}},
        {{u"serial"_s, u"bar-2"_s}, {u"name"_s, u" bar"_s}},
    };
    const std::optional<QVariantMap> found = DeviceEditing::nameTakenBy(name, serial, entries);
    QCOMPARE(found ? found->value(u"serial"_s).toString() : QString(), takenBy);
}

QTEST_GUILESS_MAIN(TestDeviceEditing)
#include "tst_deviceediting.moc"
