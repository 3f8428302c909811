// The console page in a real browser: the local service, a bridge's home controller and an
// emulated Datecs X and a shared folder run here; node drives the system's Chromium against the
// console, clicks "Device info" for the printer and expects its model name in the answer, then
// lists the folder's XML files with the console's composer.

#include "BridgeRig.h"
#include "BridgeSeed.h"
#include "ConsoleServer.h"
#include "DevService.h"
#include "ServiceCertificates.h"
#include "TempEnvironment.h"

#include "platform/fake/FakePlatform.h"
#include "store/CredentialService.h"
#include "store/DatabaseService.h"
#include "store/DeviceFields.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace BridgeRig;

class TestConsoleBrowser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deviceInfoAndFolderListingFromTheConsole();
};

void TestConsoleBrowser::deviceInfoAndFolderListingFromTheConsole()
{
    const QString script = qEnvironmentVariable("QUILLMARSH_CONSOLE_TEST");
    QVERIFY2(QFile::exists(script), qPrintable(u"no browser script at \"%1\""_s.arg(script)));

    TempEnvironment home;
    FakeConnectivity connectivity;
    ScopedSeam<Connectivity> scopedConnectivity(&connectivity);
    QTemporaryDir serviceData;
    QString error;
    const std::optional<ServiceCertificates> certificates = ServiceCertificates::loadOrCreate(serviceData.path(), &error);
    QVERIFY2(certificates, qPrintable(error));
    qputenv("QUILLMARSH_CA_FILE", certificates->caFile.toLocal8Bit());

    const QByteArray model = "FP-2000X-TEST";
    const auto printer = datecsX(model);
    DevService::Options options;
    options.accounts.add({u"localhost"_s, u"demo"_s, u"pw-of-the-demo"_s, true});
    options.ediDir = serviceData.filePath(u"edi"_s);
    DevService service(options, certificates->serverConfiguration());
    QVERIFY2(service.listen(), qPrintable(service.errorString()));
    ConsoleServer console(&service);
    QVERIFY2(console.listen(0), qPrintable(console.errorString()));

    const Login login{u"localhost:%1"_s.arg(service.port()), u"demo"_s, u"pw-of-the-demo"_s};
    const std::optional<BridgeSeed::Device> till =
        BridgeSeed::parseDevice(u"datecs-x=tcp:127.0.0.1:%1=Till 1"_s.arg(printer->port()), &error);
    const QString folder = home.root() + u"/scans"_s;
    QVERIFY(QDir().mkpath(folder + u"/2024"_s));
    for (const QString &name : {u"2024/invoice-7.xml"_s, u"note.txt"_s}) {
        QFile file(folder + u'/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<x/>");
    }
    const std::optional<BridgeSeed::Device> scans = BridgeSeed::parseDevice(u"share=%1=Scans"_s.arg(folder), &error);
    QVERIFY2(till && scans, qPrintable(error));
    BridgeSeed::seed(login, {*till, *scans});
    const QList<DeviceRecord> seeded = DatabaseService(login.domain).loadAllDevices();
    const QString serial = DeviceFields::serialId(seeded.value(0));
    const QString shareSerial = DeviceFields::serialId(seeded.value(1));
    auto credentials = std::make_shared<CredentialService>();
    credentials->init();
    auto controller = std::make_unique<HomeController>(credentials, login, fastHomeTimings());
    controller->initState();
    QTRY_VERIFY_WITH_TIMEOUT(registeredSerials(service.snapshot()).contains(serial) &&
                                 registeredSerials(service.snapshot()).contains(shareSerial),
                             20000);

    QProcess node;
    node.setProcessChannelMode(QProcess::MergedChannels);
    node.start(qEnvironmentVariable("NODE", u"node"_s),
               {script, u"http://127.0.0.1:%1/"_s.arg(console.port()), serial, QString::fromLatin1(model), shareSerial,
                u"invoice-7.xml"_s});
    QVERIFY2(node.waitForStarted(10000), qPrintable(node.errorString()));
    QSignalSpy finished(&node, &QProcess::finished);
    QVERIFY2(finished.wait(120000), "the browser did not finish within two minutes");
    const QByteArray said = node.readAll();
    QVERIFY2(node.exitStatus() == QProcess::NormalExit && node.exitCode() == 0, said.constData());

    // The clicks went through the service as a device-information Ask and a findFiles, newest
    // first, and both came back answered.
    const QJsonArray asks = service.snapshot().value(u"asks"_s).toArray();
    QCOMPARE(asks.size(), 2);
    const QJsonObject info = asks[1].toObject();
    QCOMPARE(info.value(u"request"_s).toObject().value(u"cmd"_s).toInt(), 0x5A);
    QCOMPARE(info.value(u"request"_s).toObject().value(u"data"_s), u"MQk="_s);
    QCOMPARE(info.value(u"state"_s), u"answered"_s);
    const QJsonObject listing = asks[0].toObject();
    QCOMPARE(listing.value(u"request"_s).toObject().value(u"command"_s), u"findFiles"_s);
    QCOMPARE(listing.value(u"request"_s).toObject().value(u"raw_data"_s).toObject().value(u"extensions"_s).toArray(),
             QJsonArray{u"xml"_s});
    QCOMPARE(listing.value(u"result"_s).toObject().value(u"answer"_s).toArray(), QJsonArray{folder + u"/2024/invoice-7.xml"_s});

    controller.reset();
    DatabaseService::closeSharedConnection();
}

QTEST_GUILESS_MAIN(TestConsoleBrowser)
#include "tst_consolebrowser.moc"
