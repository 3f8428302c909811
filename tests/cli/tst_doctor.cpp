#include "AwaitTask.h"
#include "CliProcess.h"
#include "PrivateCupsd.h"
#include "ServiceEmulator.h"
#include "TempEnvironment.h"
#include "TestCertificates.h"

#include "cli/BridgeStatus.h"
#include "cli/ControlServer.h"
#include "cli/Doctor.h"
#include "platform/fake/FakePrinterService.h"
#include "platform/fake/FakeSerialBackend.h"
#include "store/DatabaseService.h"
#include "store/EncryptionService.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A scratch home with a stored login and devices, doubles for the serial lines, the OS printers
// and the hot keys, and whatever a situation adds (a service, a running bridge).
struct Scratch
{
    TempEnvironment environment;
    FakeSerialBackend serial;
    ScopedSeam<SerialBackend> serialSeam{&serial};
    FakePrinterService printers;
    std::optional<ScopedSeam<PrinterService>> printerSeam{std::in_place, &printers};
    FakeGlobalHotkeys hotkeys;
    ScopedSeam<GlobalHotkeys> hotkeySeam{&hotkeys};

    QString domain = u"127.0.0.1:1"_s; // nothing listens there
    QList<DeviceRecord> devices;
    bool desktop = false;
    bool replaceKey = false; // after the login is stored, as a reinstall that lost the key would

    std::unique_ptr<QTemporaryDir> certificateDir;
    std::optional<TestCertificates> trusted;
    std::optional<TestCertificates> untrusted;
    std::unique_ptr<ServiceEmulator> service;
    std::unique_ptr<ControlServer> bridge;
    std::unique_ptr<PrivateCupsd> cupsd;

    QString path(const QString &relative) const { return environment.root() + u'/' + relative; }

    void makeFile(const QString &relative) const
    {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile file(path(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    // The store with the login and the devices, made the way the bridge makes it.
    void store() const
    {
        EncryptionService encryption;
        encryption.init();
        const DatabaseService database(domain);
        database.upsertCredential(domain, encryption.encrypt(u"Pa55-word-7Q"_s), u"till"_s);
        for (const DeviceRecord &device : devices)
            database.insertDevice(device);
        DatabaseService::closeSharedConnection();
        if (replaceKey) {
            QFile key(EncryptionService::keyFilePath());
            QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
            key.write(QByteArray(32, 'k').toBase64());
        }
    }

    // A TLS service on loopback; `trust` decides whether the bridge's trust settings name its CA.
    void startService(bool trust)
    {
        certificateDir = std::make_unique<QTemporaryDir>();
        QString error;
        QDir().mkpath(certificateDir->filePath(u"trusted"_s));
        QDir().mkpath(certificateDir->filePath(u"other"_s));
        trusted = TestCertificates::create(certificateDir->filePath(u"trusted"_s), &error);
        QVERIFY2(trusted, qPrintable(error));
        untrusted = TestCertificates::create(certificateDir->filePath(u"other"_s), &error);
        QVERIFY2(untrusted, qPrintable(error));
        service = std::make_unique<ServiceEmulator>(trust ? trusted->serverConfiguration()
                                                          : untrusted->serverConfiguration());
        QVERIFY2(service->listen(), qPrintable(service->errorString()));
        qputenv("QUILLMARSH_CA_FILE", trusted->caFile.toLocal8Bit());
        domain = service->domain();
    }

    void startBridge()
    {
        bridge = std::make_unique<ControlServer>();
        bridge->onRequest = [](QJsonObject) -> QCoro::Task<QJsonObject> { co_return BridgeStatus::collect(nullptr); };
        QString error;
        QVERIFY2(bridge->listen(false, &error), qPrintable(error));
    }
};

DeviceRecord device(const QString &type, const QString &name, const QVariantMap &fields)
{
    DeviceRecord record{{u"device_type"_s, type}, {u"printer_name"_s, name}, {u"is_active"_s, true}};
    record.insert(fields);
    return record;
}

DoctorReport runDoctor(Scratch &scratch)
{
    Doctor::Options options;
    options.desktop = scratch.desktop;
    return awaitTask(Doctor(options).run());
}

// Every entry under `root` with its rights, and for files their size and modification time, for
// telling that nothing changed. (A folder's time changes with a temporary file made and removed in
// it, which the checks may do.)
QStringList snapshot(const QString &root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.isDir()) {
            entries.append(u"%1 %2"_s.arg(info.filePath()).arg(int(info.permissions())));
            continue;
        }
        entries.append(u"%1 %2 %3 %4"_s.arg(info.filePath())
                           .arg(info.size())
                           .arg(info.lastModified().toMSecsSinceEpoch())
                           .arg(int(info.permissions())));
    }
    entries.sort();
    return entries;
}

using Setup = std::function<void(Scratch &)>;

} // namespace

Q_DECLARE_METATYPE(Setup)

class TestDoctor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void situations_data();
    void situations();
    void serialLineIsOnlyOpenedAndClosed();
    void missingPrinterThroughCups();
    void leavesTheHomeAsItWas();
    void reportForPeopleAndScripts();
    void commandExitCodeAndJson();
};

void TestDoctor::cleanup()
{
    qunsetenv("QUILLMARSH_CA_FILE");
}

void TestDoctor::situations_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("check");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("hint");

    const Setup nothing = [](Scratch &) {};

    QTest::newRow("serial line refuses the user")
        << Setup([](Scratch &s) {
               s.makeFile(u"dev/ttyDOC0"_s);
               FakeSerialBackend::Line &line = s.serial.addLine(s.path(u"dev/ttyDOC0"_s));
               line.openFails = true;
               line.openError = SerialError{13, u"Permission denied"_s};
               s.devices.append(device(u"serial"_s, u"Till"_s, {{u"port"_s, s.path(u"dev/ttyDOC0"_s)}}));
           })
        << u"dev/ttyDOC0 (Till)"_s << false
        << u"this user may not open it; it belongs to the group {scratch group}"_s
        << u"usermod -aG"_s;
    QTest::newRow("serial line gone")
        << Setup([](Scratch &s) {
               s.serial.addLine(u"/dev/ttyDOC1"_s);
               s.devices.append(device(u"pos"_s, u"Card"_s, {{u"port"_s, u"/dev/ttyDOC9"_s}}));
           })
        << u"/dev/ttyDOC9 (Card)"_s << false << u"not found; the system has /dev/ttyDOC1"_s << u"Plug the device in"_s;
    QTest::newRow("serial line busy")
        << Setup([](Scratch &s) {
               FakeSerialBackend::Line &line = s.serial.addLine(u"/dev/ttyDOC2"_s);
               line.openFails = true;
               line.openError = SerialError{16, u"Device or resource busy"_s};
               s.devices.append(device(u"serial"_s, u"Till"_s, {{u"port"_s, u"/dev/ttyDOC2"_s}}));
           })
        << u"/dev/ttyDOC2 (Till)"_s << false << u"busy: Device or resource busy (error 16)"_s
        << u"Another program has it open"_s;

    QTest::newRow("service with an untrusted certificate")
        << Setup([](Scratch &s) { s.startService(false); }) << u"TLS"_s << false
        << u"the certificate is not trusted"_s << u"trust store"_s;
    QTest::newRow("service trusted") << Setup([](Scratch &s) { s.startService(true); }) << u"WebSocket"_s << true
                                     << u"/fiscal opens"_s << QString();
    QTest::newRow("service not listening") << nothing << u"TCP"_s << false << u"127.0.0.1 port 1"_s
                                           << u"firewall"_s;

    QTest::newRow("Bak folder not writable")
        << Setup([](Scratch &s) {
               QDir().mkpath(s.path(u"edi"_s));
               s.makeFile(u"blocker"_s);
               s.devices.append(device(u"edi"_s, u"Orders"_s,
                                       {{u"raw_path"_s, s.path(u"edi"_s)}, {u"archive_path"_s, s.path(u"blocker/Bak"_s)}}));
           })
        << u"Bak folder of Orders"_s << false << u"blocker is a file, not a folder"_s << u"write access"_s;
    QTest::newRow("Bak folder to be made")
        << Setup([](Scratch &s) {
               QDir().mkpath(s.path(u"edi"_s));
               s.devices.append(device(u"edi"_s, u"Orders"_s,
                                       {{u"raw_path"_s, s.path(u"edi"_s)}, {u"archive_path"_s, s.path(u"edi-bak/Bak"_s)}}));
           })
        << u"Bak folder of Orders"_s << true << u"will be made in"_s << QString();
    QTest::newRow("Bak folder not set")
        << Setup([](Scratch &s) {
               QDir().mkpath(s.path(u"edi"_s));
               s.devices.append(device(u"edi"_s, u"Orders"_s, {{u"raw_path"_s, s.path(u"edi"_s)}}));
           })
        << u"Bak folder of Orders"_s << false << u"none set"_s << u"Set a Bak folder"_s;
    QTest::newRow("EDI folder missing")
        << Setup([](Scratch &s) {
               s.devices.append(device(u"edi"_s, u"Orders"_s,
                                       {{u"raw_path"_s, s.path(u"gone"_s)}, {u"archive_path"_s, s.path(u"bak"_s)}}));
           })
        << u"EDI folder of Orders"_s << false << u"gone does not exist"_s << u"Create it"_s;
    QTest::newRow("inactive EDI folder left out")
        << Setup([](Scratch &s) {
               DeviceRecord record = device(u"edi"_s, u"Orders"_s, {{u"raw_path"_s, s.path(u"gone"_s)}});
               record.insert(u"is_active"_s, false);
               s.devices.append(record);
           })
        << u"EDI folder of Orders"_s << true << QString() << QString();
    QTest::newRow("shared folder missing")
        << Setup([](Scratch &s) { s.devices.append(device(u"share"_s, u"Out"_s, {{u"raw_path"_s, s.path(u"share"_s)}})); })
        << u"Folder of Out"_s << false << u"share does not exist"_s << u"connect the share"_s;

    QTest::newRow("printer not listed")
        << Setup([](Scratch &s) {
               s.printers.printers = {{u"office_q"_s, u"Office Laser"_s, true, true}};
               s.devices.append(device(u"local"_s, u"Labels"_s, {{u"raw_path"_s, u"label_q"_s}}));
           })
        << u"label_q (Labels)"_s << false << u"not listed by the printing system"_s << u"office_q"_s;
    QTest::newRow("printer listed by its name")
        << Setup([](Scratch &s) {
               s.printers.printers = {{u"office_q"_s, u"Office Laser"_s, true, true}};
               s.devices.append(device(u"local"_s, u"Office"_s, {{u"raw_path"_s, u"Office Laser"_s}}));
           })
        << u"Office Laser (Office)"_s << true << u"accepting jobs"_s << QString();
    QTest::newRow("printing system down")
        << Setup([](Scratch &s) {
               s.printers.listError = u"No such file or directory"_s;
               s.devices.append(device(u"local"_s, u"Labels"_s, {{u"raw_path"_s, u"label_q"_s}}));
           })
        << u"label_q (Labels)"_s << false << u"cannot be asked: No such file or directory"_s
        << u"Start the printing service"_s;

    QTest::newRow("key replaced") << Setup([](Scratch &s) { s.replaceKey = true; }) << u"Key"_s << false
                                  << u"does not open the stored password"_s << u"sign in again"_s;
    QTest::newRow("key in order") << nothing << u"Key"_s << true << u"owner-only, opens the stored password"_s
                                  << QString();

    QTest::newRow("running bridge, signed out") << Setup([](Scratch &s) { s.startBridge(); }) << u"Running bridge"_s
                                                << false << u"link signed out"_s << u"quillmarsh login"_s;
    QTest::newRow("no bridge running") << nothing << u"Running bridge"_s << true << u"none"_s << QString();

    QTest::newRow("hot keys held elsewhere")
        << Setup([](Scratch &s) {
               s.desktop = true;
               s.hotkeys.refusal = u"another program holds the combination"_s;
           })
        << u"Hot keys"_s << false << u"Ctrl+Shift+F10: another program holds the combination"_s << u"Free the keys"_s;
    QTest::newRow("hot keys free") << Setup([](Scratch &s) { s.desktop = true; }) << u"Hot keys"_s << true
                                   << u"Ctrl+Shift+F10 and Ctrl+Shift+F9"_s << QString();
}

void TestDoctor::situations()
{
    QFETCH(Setup, setup);
    QFETCH(QString, check);
    QFETCH(bool, ok);
    QFETCH(QString, detail);
    QFETCH(QString, hint);

    Scratch scratch;
    setup(scratch);
    if (QTest::currentTestFailed())
        return;
    scratch.store();
    // The line double is a file made by this test, so it belongs to the test's own group.
    detail.replace(u"{scratch group}"_s, QFileInfo(scratch.environment.root()).group());
    const DoctorReport report = runDoctor(scratch);

    const auto row = std::find_if(report.rows().begin(), report.rows().end(),
                                  [&](const DoctorRow &r) { return r.check.endsWith(check); });
    // An inactive device is no row at all.
    if (ok && detail.isEmpty()) {
        QVERIFY2(row == report.rows().end(), qPrintable(report.text()));
        return;
    }
    QVERIFY2(row != report.rows().end(), qPrintable(u"no row \"%1\" in:\n%2"_s.arg(check, report.text())));
    QCOMPARE(row->ok, ok);
    QVERIFY2(row->detail.contains(detail), qPrintable(row->detail));
    if (ok)
        QVERIFY(row->hint.isEmpty());
    else
        QVERIFY2(row->hint.contains(hint), qPrintable(row->hint));
    QVERIFY2(report.text().contains(u"%1 %2: %3"_s.arg(ok ? u"✓"_s : u"✗"_s, row->check, row->detail)),
             qPrintable(report.text()));
}

void TestDoctor::serialLineIsOnlyOpenedAndClosed()
{
    Scratch scratch;
    FakeSerialBackend::Line &line = scratch.serial.addLine(u"/dev/ttyDOC3"_s);
    bool written = false;
    line.onWrite = [&written](const QByteArray &) { written = true; };
    scratch.devices.append(device(u"serial"_s, u"Till"_s, {{u"port"_s, u"/dev/ttyDOC3"_s}}));
    scratch.store();

    const DoctorReport report = runDoctor(scratch);

    const auto row = std::find_if(report.rows().begin(), report.rows().end(),
                                  [](const DoctorRow &r) { return r.check == u"/dev/ttyDOC3 (Till)"; });
    QVERIFY2(row != report.rows().end(), qPrintable(report.text()));
    QVERIFY(row->ok);
    QCOMPARE(line.opens, 1);
    QCOMPARE(line.closes, 1);
    QVERIFY(!line.open);
    QVERIFY(line.applied.isEmpty());
    QVERIFY(!written);
    QVERIFY(!line.reader);
}

void TestDoctor::missingPrinterThroughCups()
{
    Scratch scratch;
    scratch.printerSeam.reset(); // the bridge's own printing code, against a scheduler of the test's own
    scratch.cupsd = std::make_unique<PrivateCupsd>();
    const QString why = scratch.cupsd->start();
    if (!why.isEmpty())
        QSKIP(qPrintable(u"CUPS cannot run here: "_s + why));
    QCOMPARE(scratch.cupsd->addQueue(u"office_q"_s, u"Office Laser"_s, 9), QString());
    QCOMPARE(scratch.cupsd->addQueue(u"refusing_q"_s, u"Refusing"_s, 9), QString());
    QCOMPARE(scratch.cupsd->tool(u"cupsreject"_s, {u"refusing_q"_s}), QString());
    scratch.devices = {device(u"local"_s, u"Labels"_s, {{u"raw_path"_s, u"label_q"_s}}),
                       device(u"local"_s, u"Office"_s, {{u"raw_path"_s, u"office_q"_s}}),
                       device(u"local"_s, u"Back"_s, {{u"raw_path"_s, u"refusing_q"_s}})};
    scratch.store();

    const DoctorReport report = runDoctor(scratch);

    QList<DoctorRow> printers;
    for (const DoctorRow &row : report.rows())
        if (row.group == u"Printers")
            printers.append(row);
    QCOMPARE(printers.size(), 3);
    QCOMPARE(printers.at(0).check, u"label_q (Labels)"_s);
    QVERIFY(!printers.at(0).ok);
    QCOMPARE(printers.at(0).detail, u"not listed by the printing system"_s);
    QVERIFY2(printers.at(0).hint.contains(u"office_q"_s), qPrintable(printers.at(0).hint));
    QVERIFY2(printers.at(1).ok, qPrintable(printers.at(1).detail));
    QVERIFY(!printers.at(2).ok);
    QCOMPARE(printers.at(2).detail, u"listed, but not accepting jobs"_s);
    QVERIFY2(printers.at(2).hint.contains(u"cupsaccept refusing_q"_s), qPrintable(printers.at(2).hint));
}

void TestDoctor::leavesTheHomeAsItWas()
{
    Scratch scratch;
    QDir().mkpath(scratch.path(u"edi/Bak"_s));
    QDir().mkpath(scratch.path(u"out"_s));
    scratch.devices = {device(u"edi"_s, u"Orders"_s,
                              {{u"raw_path"_s, scratch.path(u"edi"_s)}, {u"archive_path"_s, scratch.path(u"edi/Bak"_s)}}),
                       device(u"path"_s, u"Out"_s, {{u"raw_path"_s, scratch.path(u"out"_s)}})};
    scratch.store();
    // A store left readable by others is reported, not repaired: repairing is the bridge's job.
    QFile::setPermissions(DatabaseService::databasePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                               | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    const QStringList before = snapshot(scratch.environment.root());

    const DoctorReport report = runDoctor(scratch);

    QCOMPARE(snapshot(scratch.environment.root()), before);
    const auto store = std::find_if(report.rows().begin(), report.rows().end(),
                                    [](const DoctorRow &r) { return r.check == u"Store"; });
    QVERIFY(store != report.rows().end());
    QVERIFY(!store->ok);
    QVERIFY2(store->hint.contains(u"chmod 600"_s), qPrintable(store->hint));

    // Without a store and a key nothing is made either.
    Scratch empty;
    const QStringList bare = snapshot(empty.environment.root());
    const DoctorReport emptyReport = runDoctor(empty);
    QCOMPARE(snapshot(empty.environment.root()), bare);
    QVERIFY(!QFile::exists(EncryptionService::keyFilePath()));
    QVERIFY(emptyReport.text().contains(u"✗ Key: "_s + EncryptionService::keyFilePath() + u" is missing"_s));
}

void TestDoctor::reportForPeopleAndScripts()
{
    DoctorReport report;
    report.pass(u"Store and key"_s, u"Store"_s, u"found"_s);
    report.fail(u"Store and key"_s, u"Key"_s, u"missing"_s, u"Sign in again."_s);
    report.pass(u"Service"_s, u"Name"_s, u"resolves"_s);

    QCOMPARE(report.text(), u"Store and key\n"
                            "  ✓ Store: found\n"
                            "  ✗ Key: missing\n"
                            "      → Sign in again.\n"
                            "\n"
                            "Service\n"
                            "  ✓ Name: resolves\n"
                            "\n"
                            "1 of 3 checks failed.\n"_s);
    const QJsonObject json = report.json();
    QCOMPARE(json.value(u"ok"_s), QJsonValue(false));
    QCOMPARE(json.value(u"failed"_s), QJsonValue(1));
    const QJsonArray checks = json.value(u"checks"_s).toArray();
    QCOMPARE(checks.size(), 3);
    QCOMPARE(checks.at(1).toObject(), (QJsonObject{{u"group"_s, u"Store and key"_s},
                                                   {u"check"_s, u"Key"_s},
                                                   {u"ok"_s, false},
                                                   {u"detail"_s, u"missing"_s},
                                                   {u"hint"_s, u"Sign in again."_s}}));
    QVERIFY(!checks.at(0).toObject().contains(u"hint"_s));
}

void TestDoctor::commandExitCodeAndJson()
{
    // The real program on a home where everything it checks is in order: a login accepted by a
    // trusted service on loopback, no devices, no display needed.
    QTemporaryDir certificateDir;
    QString error;
    const std::optional<TestCertificates> certificates = TestCertificates::create(certificateDir.path(), &error);
    QVERIFY2(certificates, qPrintable(error));
    ServiceEmulator service(certificates->serverConfiguration());
    QVERIFY2(service.listen(), qPrintable(service.errorString()));
    CliProcess cli;
    cli.environment.insert(u"QUILLMARSH_CA_FILE"_s, certificates->caFile);
    const CliProcess::Outcome login =
        cli.run(u"quillmarsh"_s, {u"login"_s, u"--domain"_s, service.domain(), u"--user"_s, u"till"_s}, "secret\n");
    QCOMPARE(login.exitCode, 0);
    const qsizetype framesOfLogin = service.frames().size();

    const CliProcess::Outcome healthy = cli.run(u"quillmarsh"_s, {u"doctor"_s, u"--headless"_s, u"--json"_s});
    QVERIFY(healthy.finished);
    const QJsonObject report = QJsonDocument::fromJson(healthy.out.toUtf8()).object();
    QVERIFY2(report.value(u"ok"_s).toBool(), qPrintable(healthy.out));
    QCOMPARE(healthy.exitCode, 0);
    QStringList checks;
    for (const QJsonValue &value : report.value(u"checks"_s).toArray()) {
        const QJsonObject check = value.toObject();
        QVERIFY(check.value(u"ok"_s).toBool());
        QVERIFY(!check.value(u"detail"_s).toString().isEmpty());
        checks.append(check.value(u"check"_s).toString());
    }
    QCOMPARE(checks, (QStringList{u"Running bridge"_s, u"Store"_s, u"Login"_s, u"Key"_s, u"Name"_s, u"TCP"_s,
                                  u"TLS"_s, u"WebSocket"_s, u"Log folder"_s}));
    // The service saw the WebSocket open and nothing else: no login, no frame.
    QCOMPARE(service.frames().size(), framesOfLogin);
    QVERIFY2(healthy.err.contains(u"Checking the service at %1"_s.arg(service.domain())), qPrintable(healthy.err));
    QVERIFY(!healthy.out.contains(u"secret"_s) && !healthy.err.contains(u"secret"_s));

    // Without the trusted CA the same home fails, for people with a hint under the row.
    cli.environment.remove(u"QUILLMARSH_CA_FILE"_s);
    const CliProcess::Outcome untrusted = cli.run(u"quillmarsh"_s, {u"doctor"_s, u"--headless"_s});
    QCOMPARE(untrusted.exitCode, 1);
    QVERIFY2(untrusted.out.contains(u"✗ TLS: the certificate is not trusted"_s), qPrintable(untrusted.out));
    QVERIFY2(untrusted.out.contains(u"      → Install the issuer's CA certificate"_s), qPrintable(untrusted.out));

    const CliProcess::Outcome wrong = cli.run(u"quillmarsh"_s, {u"doctor"_s, u"now"_s});
    QCOMPARE(wrong.exitCode, 2);

    // Beside a running bridge the doctor names it and its state.
    cli.environment.insert(u"QUILLMARSH_CA_FILE"_s, certificates->caFile);
    QProcess bridge;
    cli.start(bridge, u"quillmarsh"_s, {u"--headless"_s});
    QVERIFY(bridge.waitForStarted());
    auto stop = qScopeGuard([&bridge] {
        bridge.kill();
        bridge.waitForFinished();
    });
    QTRY_VERIFY_WITH_TIMEOUT(cli.run(u"quillmarsh"_s, {u"status"_s}).out.contains(u"Link: connected"_s), 30000);
    const CliProcess::Outcome beside = cli.run(u"quillmarsh"_s, {u"doctor"_s, u"--headless"_s});
    QVERIFY2(beside.out.contains(u"✓ Running bridge: pid %1, version "_s.arg(bridge.processId())),
             qPrintable(beside.out));
    QVERIFY2(beside.out.contains(u", link connected, 0 device(s)"_s), qPrintable(beside.out));
    QCOMPARE(beside.exitCode, 0);
}

QTEST_GUILESS_MAIN(TestDoctor)
#include "tst_doctor.moc"
