#include "CliProcess.h"

#include "ServiceEmulator.h"
#include "TestCertificates.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

#include <optional>

using namespace Qt::StringLiterals;

// `quillmarsh login`, `devices`, `status` and `--headless` as a user runs them on a machine
// without a desktop, against the TLS service on loopback.
class TestHeadless : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void loginStoresOnlyAnAcceptedLogin();
    void headlessBridgeServesTheCommands();
    void sigtermLetsTheEdiAnswerOnItsWayArrive();

private:
    CliProcess::Outcome login(const QByteArray &password);
    QStringList registered() const;

    static constexpr const char *password = "Pa55-word-7Q";

    std::unique_ptr<QTemporaryDir> certDir;
    std::optional<TestCertificates> certs;
    std::unique_ptr<ServiceEmulator> service;
    std::unique_ptr<CliProcess> cli;
};

void TestHeadless::init()
{
    certDir = std::make_unique<QTemporaryDir>();
    QString error;
    certs = TestCertificates::create(certDir->path(), &error);
    QVERIFY2(certs, qPrintable(error));
    service = std::make_unique<ServiceEmulator>(certs->serverConfiguration());
    QVERIFY2(service->listen(), qPrintable(service->errorString()));
    service->onRequest = [](const ServiceEmulator::Frame &request) {
        if (request.event() == u"login")
            return request.data().value(u"pass"_s).toString() == QLatin1String(password)
                       ? ServiceEmulator::accept()
                       : ServiceEmulator::refuse(u"Wrong user or password"_s);
        if (request.event() == u"names")
            return ServiceEmulator::accept(QJsonObject{
                {u"devices"_s, QJsonArray{QJsonObject{{u"serial"_s, u"elsewhere"_s}, {u"name"_s, u"Back office"_s},
                                                      {u"active"_s, false}}}}});
        return ServiceEmulator::accept();
    };
    cli = std::make_unique<CliProcess>();
    cli->environment.insert(u"QUILLMARSH_CA_FILE"_s, certs->caFile);
}

void TestHeadless::cleanup()
{
    cli.reset();
    service.reset();
    certs.reset();
    certDir.reset();
}

CliProcess::Outcome TestHeadless::login(const QByteArray &secret)
{
    return cli->run(u"quillmarsh"_s, {u"login"_s, u"--domain"_s, service->domain(), u"--user"_s, u"till"_s},
                    secret + '\n');
}

QStringList TestHeadless::registered() const
{
    QStringList serials;
    for (const ServiceEmulator::Frame &frame : service->framesOf(u"register"_s))
        serials << frame.data().value(u"serial"_s).toString();
    return serials;
}

void TestHeadless::loginStoresOnlyAnAcceptedLogin()
{
    const CliProcess::Outcome refused = login("not-the-password");
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains(u"login refused"_s), qPrintable(refused.err));
    QCOMPARE(cli->run(u"quillmarsh"_s, {u"devices"_s, u"list"_s}).exitCode, 1); // still no stored login

    const CliProcess::Outcome accepted = login(password);
    QVERIFY2(accepted.exitCode == 0, qPrintable(accepted.err));
    QVERIFY(accepted.out.contains(u"Signed in as till at %1"_s.arg(service->domain())));
    QCOMPARE(service->framesOf(u"login"_s).size(), 2);
    const CliProcess::Outcome listed = cli->run(u"quillmarsh"_s, {u"devices"_s, u"list"_s});
    QCOMPARE(listed.exitCode, 0);
    QCOMPARE(listed.out, u"No devices.\n"_s);

    // The password reaches neither the screen nor the store in the clear.
    QFile store(cli->home.path() + u"/Documents/printer_app.db"_s);
    QVERIFY(store.open(QIODevice::ReadOnly));
    const QByteArray stored = store.readAll();
    QVERIFY(stored.contains("till"));
    QVERIFY(!stored.contains(password));
    QVERIFY(!accepted.out.contains(QLatin1String(password)) && !accepted.err.contains(QLatin1String(password)));
}

void TestHeadless::headlessBridgeServesTheCommands()
{
    QVERIFY(login(password).exitCode == 0);
    QTemporaryDir folders;
    QDir(folders.path()).mkpath(u"shelf"_s);
    QDir(folders.path()).mkpath(u"second"_s);

    // No bridge runs: the store is changed directly, the announcement waits for the next start.
    const CliProcess::Outcome offline = cli->run(
        u"quillmarsh"_s, {u"devices"_s, u"add"_s, u"path"_s, u"--name"_s, u"Shelf"_s, u"--path"_s, folders.path() + u"/shelf"_s});
    QVERIFY2(offline.exitCode == 0, qPrintable(offline.err));
    QVERIFY(offline.out.contains(u"Device saved. Will register when connected."_s));
    const QString shelf = QRegularExpression(u"as ([0-9a-f-]{36})\\."_s).match(offline.out).captured(1);
    QVERIFY2(!shelf.isEmpty(), qPrintable(offline.out));

    // Without the service the store's names stand in for the service's list: a second "Shelf",
    // in any case and with blanks around, is refused and nothing more is stored.
    const CliProcess::Outcome twice = cli->run(u"quillmarsh"_s, {u"devices"_s, u"add"_s, u"path"_s, u"--name"_s,
                                                                 u" SHELF "_s, u"--path"_s, folders.path() + u"/second"_s});
    QCOMPARE(twice.exitCode, 1);
    QVERIFY2(twice.err.contains(u"Name \"SHELF\" is already used by another device stored here (the service could not "
                                u"be asked)."_s),
             qPrintable(twice.err));
    QCOMPARE(cli->run(u"quillmarsh"_s, {u"devices"_s, u"list"_s}).out.count(u'\n'), 1);

    // A device is found by its name too; people read labels, --json keeps the stored names.
    const CliProcess::Outcome shown = cli->run(u"quillmarsh"_s, {u"devices"_s, u"show"_s, u"shelf"_s});
    QVERIFY2(shown.exitCode == 0, qPrintable(shown.err));
    QVERIFY2(shown.out.contains(QRegularExpression(u"^Name: +Shelf$"_s, QRegularExpression::MultilineOption)),
             qPrintable(shown.out));
    QVERIFY2(shown.out.contains(QRegularExpression(u"^Kind: +Local Path \\(path\\)$"_s,
                                                   QRegularExpression::MultilineOption)),
             qPrintable(shown.out));
    const QJsonObject shownJson = QJsonDocument::fromJson(
        cli->run(u"quillmarsh"_s, {u"devices"_s, u"show"_s, u"Shelf"_s, u"--json"_s}).out.toUtf8()).object();
    QCOMPARE(shownJson.value(u"device"_s).toObject().value(u"raw_name"_s).toString(), u"Shelf"_s);
    QCOMPARE(shownJson.value(u"device"_s).toObject().value(u"serial_id"_s).toString(), shelf);

    QProcess bridge;
    bridge.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    cli->start(bridge, u"quillmarsh"_s, {u"--headless"_s, u"--stray"_s});
    QVERIFY(bridge.waitForStarted());
    auto stop = qScopeGuard([&bridge] {
        bridge.kill();
        bridge.waitForFinished();
    });

    // It signs in with the stored login and announces the device saved while it was not running.
    QTRY_VERIFY_WITH_TIMEOUT(registered().contains(shelf), 30000);
    QVERIFY(QString::fromUtf8(bridge.readAllStandardError()).contains(u"ignoring unknown argument \"--stray\""_s));

    // Through the running bridge the editor's checks hold, the service's names included.
    const QList<std::pair<QStringList, QString>> refusals{
        {{u"path"_s, u"--name"_s, u" back OFFICE "_s, u"--path"_s, folders.path() + u"/second"_s},
         u"Name \"back OFFICE\" is already used by another device (not connected now)."_s},
        {{u"edi"_s, u"--name"_s, u"Orders"_s, u"--path"_s, folders.path(), u"--bak"_s, folders.path() + u"/./"_s},
         u"The Bak folder must differ from the EDI folder"_s},
        {{u"serial"_s, u"--name"_s, u"Till"_s, u"--port"_s, u""_s}, u"--port: Please enter a port"_s},
    };
    for (const auto &[arguments, error] : refusals) {
        const CliProcess::Outcome refused = cli->run(u"quillmarsh"_s, QStringList{u"devices"_s, u"add"_s} + arguments);
        QVERIFY2(refused.exitCode != 0, qPrintable(error));
        QVERIFY2(refused.err.contains(error), qPrintable(refused.err));
    }

    const CliProcess::Outcome added = cli->run(
        u"quillmarsh"_s, {u"devices"_s, u"add"_s, u"path"_s, u"--name"_s, u"Second"_s, u"--path"_s, folders.path() + u"/second"_s});
    QVERIFY2(added.exitCode == 0, qPrintable(added.err));
    QVERIFY2(!added.out.contains(u"Will register"_s), qPrintable(added.out));
    const QString second = QRegularExpression(u"as ([0-9a-f-]{36})\\."_s).match(added.out).captured(1);
    QVERIFY(!second.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(registered().contains(second), 15000);

    // status --json: the link, the devices with their dots, the EDI errors.
    QJsonObject status;
    auto dotOf = [&status](const QString &serial) {
        for (const QJsonValue &device : status.value(u"devices"_s).toArray())
            if (device.toObject().value(u"serial_id"_s).toString() == serial)
                return device.toObject().value(u"dot"_s).toString();
        return QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(
        (status = QJsonDocument::fromJson(cli->run(u"quillmarsh"_s, {u"status"_s, u"--json"_s}).out.toUtf8()).object(),
         dotOf(shelf) == u"green" && dotOf(second) == u"green"),
        20000);
    QCOMPARE(status.value(u"link"_s).toString(), u"connected"_s);
    QCOMPARE(status.value(u"account"_s).toObject().value(u"domain"_s).toString(), service->domain());
    QCOMPARE(status.value(u"edi_errors"_s).toInt(), 0);
    QCOMPARE(status.value(u"pid"_s).toInteger(), bridge.processId());

    // A folder that goes away turns its dot red.
    QVERIFY(QDir(folders.path() + u"/second"_s).removeRecursively());
    QTRY_VERIFY_WITH_TIMEOUT(
        (status = QJsonDocument::fromJson(cli->run(u"quillmarsh"_s, {u"status"_s, u"--json"_s}).out.toUtf8()).object(),
         dotOf(second) == u"red"),
        20000);

    // It answers the service's Asks.
    const QString askId = service->sendAsk(
        QJsonObject{{u"serial"_s, shelf}, {u"command"_s, u"ask"_s}, {u"cmd"_s, 0x4A}, {u"data"_s, QString()}});
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const ServiceEmulator::Frame &frame : service->framesOf(u"ack"_s))
                if (frame.id() == askId)
                    return true;
            return false;
        }(),
        15000);

    // A removal through the bridge withdraws the device at once.
    const auto withdrawals = [this](const QString &serial) {
        int count = 0;
        for (const ServiceEmulator::Frame &frame : service->framesOf(u"unregister"_s))
            count += frame.data().value(u"serial"_s).toString() == serial ? 1 : 0;
        return count;
    };
    QCOMPARE(withdrawals(shelf), 0);
    const CliProcess::Outcome removed = cli->run(u"quillmarsh"_s, {u"devices"_s, u"remove"_s, shelf});
    QVERIFY2(removed.exitCode == 0, qPrintable(removed.err));
    QCOMPARE(withdrawals(shelf), 1);
    QVERIFY(!cli->run(u"quillmarsh"_s, {u"devices"_s, u"list"_s}).out.contains(shelf));

    // Only the bridge's user can reach its command socket.
    const QFile::Permissions access = QFile::permissions(cli->supportDir() + u"/control"_s);
    QVERIFY(access.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QCOMPARE(int(access & 0x0077), 0); // nothing for group and others

    // SIGTERM: it ends with exit code 0, its last log line says why, nothing is withdrawn and
    // the lock file stays.
    const qsizetype withdrawn = service->framesOf(u"unregister"_s).size();
    const qint64 pid = bridge.processId();
    bridge.terminate();
    QVERIFY(bridge.waitForFinished(10000));
    QCOMPARE(bridge.exitStatus(), QProcess::NormalExit);
    QCOMPARE(bridge.exitCode(), 0);
    QFile log(cli->logFile());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
    QVERIFY2(lines.last().endsWith("[App] SIGTERM received; the bridge ends"), lines.last().constData());
    QCOMPARE(service->framesOf(u"unregister"_s).size(), withdrawn);
    QFile lock(cli->supportDir() + u"/instance.lock"_s);
    QVERIFY(lock.open(QIODevice::ReadOnly));
    QCOMPARE(lock.readAll(), QByteArray::number(pid) + '\n');
    QVERIFY(cli->run(u"quillmarsh"_s, {u"status"_s}).err.contains(u"no bridge is running"_s));
}

void TestHeadless::sigtermLetsTheEdiAnswerOnItsWayArrive()
{
    QVERIFY(login(password).exitCode == 0);
    QTemporaryDir folders;
    const QString edi = folders.path() + u"/EDI"_s;
    const QString bak = folders.path() + u"/Bak"_s;
    QVERIFY(QDir().mkpath(edi));
    QVERIFY(QDir().mkpath(bak));
    const CliProcess::Outcome added = cli->run(
        u"quillmarsh"_s, {u"devices"_s, u"add"_s, u"edi"_s, u"--name"_s, u"Orders"_s, u"--path"_s, edi, u"--bak"_s, bak});
    QVERIFY2(added.exitCode == 0, qPrintable(added.err));
    QFile order(edi + u"/order.xml"_s);
    QVERIFY(order.open(QIODevice::WriteOnly));
    QCOMPARE(order.write("<order/>"), qint64(8));
    order.close();

    // The service takes its time to answer the file.
    const auto answerOthers = service->onRequest;
    service->onRequest = [answerOthers](const ServiceEmulator::Frame &request) {
        if (request.event() != u"edi")
            return answerOthers(request);
        ServiceEmulator::Reply later = ServiceEmulator::accept();
        later.delayMs = 1500;
        return later;
    };

    QProcess bridge;
    bridge.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    cli->start(bridge, u"quillmarsh"_s, {u"--headless"_s});
    QVERIFY(bridge.waitForStarted());
    auto stop = qScopeGuard([&bridge] {
        bridge.kill();
        bridge.waitForFinished();
    });
    QTRY_VERIFY_WITH_TIMEOUT(!service->framesOf(u"edi"_s).isEmpty(), 40000);

    // SIGTERM while the answer is on its way: the bridge ends once it has it and has moved the
    // file, so a restart does not send it again. (The test's loop turns meanwhile: it answers.)
    bridge.terminate();
    QTRY_VERIFY_WITH_TIMEOUT(bridge.state() == QProcess::NotRunning, 15000);
    QCOMPARE(bridge.exitStatus(), QProcess::NormalExit);
    QCOMPARE(bridge.exitCode(), 0);
    QVERIFY(!QFile::exists(edi + u"/order.xml"_s));
    QVERIFY(QFile::exists(bak + u"/order.xml"_s));
    QCOMPARE(service->framesOf(u"edi"_s).size(), 1);
    QFile log(cli->logFile());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll().trimmed();
    QVERIFY2(text.contains("[App] SIGTERM received; waiting at most 3 s for the service's answer to 1 EDI file(s) on "
                           "their way"),
             text.constData());
    QVERIFY(text.contains("sent → " + bak.toUtf8() + "/order.xml"));
    QVERIFY(text.endsWith("[App] SIGTERM received; the bridge ends"));
}

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
