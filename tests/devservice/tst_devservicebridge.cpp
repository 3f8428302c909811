// The local service against the bridge's real core: a home seeded the way the demo seeds it, a
// HomeController logging in, the devices on emulators behind loopback TCP ports, an Ask sent with
// the service's command line, and an EDI file travelling from the bridge's folder to the service's.

#include "BridgeRig.h"
#include "BridgeSeed.h"
#include "ConsoleServer.h"
#include "DevService.h"
#include "ServiceCertificates.h"
#include "TempEnvironment.h"

#include "platform/fake/FakePlatform.h"
#include "account/HomeController.h"
#include "store/CredentialService.h"
#include "store/DatabaseService.h"
#include "store/DeviceFields.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace BridgeRig;

#define QM_TRY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 20000)

namespace {

const QString kPassword = u"demo-Pässword"_s;

QByteArray bytesOf(const QJsonArray &numbers)
{
    QByteArray bytes;
    for (const QJsonValue &number : numbers)
        bytes.append(char(number.toInt()));
    return bytes;
}

} // namespace

class TestDevServiceBridge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void bridgeRegistersAnswersAndSendsEdi();

private:
    QTemporaryDir serviceData;
    std::optional<ServiceCertificates> certificates;
};

void TestDevServiceBridge::initTestCase()
{
    QString error;
    certificates = ServiceCertificates::loadOrCreate(serviceData.path(), &error);
    QVERIFY2(certificates, qPrintable(error));
    qputenv("QUILLMARSH_CA_FILE", certificates->caFile.toLocal8Bit());
}

void TestDevServiceBridge::bridgeRegistersAnswersAndSendsEdi()
{
    TempEnvironment home;
    FakeConnectivity connectivity;
    ScopedSeam<Connectivity> scopedConnectivity(&connectivity);
    const auto printer = datecsX("FP-700MX");

    DevService::Options options;
    options.accounts.add({u"localhost"_s, u"demo"_s, kPassword, true});
    options.ediDir = serviceData.filePath(u"edi"_s);
    DevService service(options, certificates->serverConfiguration());
    QVERIFY2(service.listen(), qPrintable(service.errorString()));
    ConsoleServer console(&service);
    QVERIFY2(console.listen(0), qPrintable(console.errorString()));

    // The home as the demo seeds it.
    const Login login{u"localhost:%1"_s.arg(service.port()), u"demo"_s, kPassword};
    const QString ediFolder = home.root() + u"/edi-in"_s;
    QVERIFY(QDir().mkpath(ediFolder));
    QString error;
    const std::optional<BridgeSeed::Device> till =
        BridgeSeed::parseDevice(u"datecs-x=tcp:127.0.0.1:%1=Till 1"_s.arg(printer->port()), &error);
    const std::optional<BridgeSeed::Device> invoices = BridgeSeed::parseDevice(u"edi=%1=Invoices"_s.arg(ediFolder), &error);
    QVERIFY2(till && invoices, qPrintable(error));
    BridgeSeed::seed(login, {*till, *invoices});
    const QList<DeviceRecord> seeded = DatabaseService(login.domain).loadAllDevices();
    QCOMPARE(seeded.size(), 2);
    const QString tillId = DeviceFields::serialId(seeded[0]);
    const QString ediId = DeviceFields::serialId(seeded[1]);

    auto credentials = std::make_shared<CredentialService>();
    credentials->init();
    const std::optional<Login> stored = credentials->load();
    QVERIFY(stored);
    auto controller = std::make_unique<HomeController>(credentials, *stored, fastHomeTimings());
    controller->initState();

    // Logged in, with both devices registered: the printer once it answered its keep-alive probe.
    auto registered = [&service] { return registeredSerials(service.snapshot()); };
    QM_TRY(registered().contains(tillId) && registered().contains(ediId));
    const QJsonObject bridge = service.snapshot().value(u"bridges"_s).toArray()[0].toObject();
    QCOMPARE(bridge.value(u"user"_s), u"demo"_s);
    const QJsonObject tillPayload = bridge.value(u"devices"_s).toArray()[registered().indexOf(tillId)].toObject();
    QCOMPARE(tillPayload.value(u"name"_s), u"Till 1"_s);
    QCOMPARE(tillPayload.value(u"x"_s), true);

    // An Ask from the command line reaches the printer through the bridge and comes back.
    QProcess tool;
    tool.start(qEnvironmentVariable("QUILLMARSH_BINARY_DIR") + u"/tools/quillmarsh-devservice"_s,
               {u"ask"_s, u"--console"_s, QString::number(console.port()), u"--serial"_s, tillId, u"--cmd"_s, u"0x5a"_s,
                u"--data"_s, u"MQk="_s, u"--wait"_s, u"20"_s});
    QVERIFY2(tool.waitForStarted(10000), qPrintable(tool.errorString()));
    QSignalSpy finished(&tool, &QProcess::finished);
    QVERIFY(finished.wait(30000));
    const QByteArray out = tool.readAllStandardOutput();
    QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
    const QJsonObject record = QJsonDocument::fromJson(out).object();
    QCOMPARE(record.value(u"state"_s), u"answered"_s);
    const QJsonObject result = record.value(u"result"_s).toObject();
    QCOMPARE(result.value(u"status"_s), u"OK"_s);
    QCOMPARE(result.value(u"vendor"_s), u"datecs"_s);
    QVERIFY2(bytesOf(result.value(u"answer"_s).toArray()).contains("FP-700MX"), out.constData());
    bool seen = false;
    for (const DatecsEmulator::Request &request : qobject_cast<DatecsEmulator *>(printer->latest())->requests)
        seen |= request.cmd == 0x5A && request.data == "1\t" && request.checksumOk;
    QVERIFY(seen);

    // A file dropped into the EDI folder lands in the service's folder for that device, and the
    // bridge archives it once the service took it.
    const QByteArray invoice = "<?xml version=\"1.0\"?>\n<invoice number=\"42\"/>\n";
    {
        QFile file(ediFolder + u"/invoice-42.xml"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(invoice);
    }
    const QString landed = options.ediDir + u'/' + ediId + u"/invoice-42.xml"_s;
    QM_TRY(QFile::exists(landed));
    QFile file(landed);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), invoice);
    QM_TRY(QFile::exists(ediFolder + u"/Bak/invoice-42.xml"_s) && !QFile::exists(ediFolder + u"/invoice-42.xml"_s));

    controller.reset();
    DatabaseService::closeSharedConnection();
}

QTEST_GUILESS_MAIN(TestDevServiceBridge)
#include "tst_devservicebridge.moc"
