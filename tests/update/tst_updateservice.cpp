#include "AwaitTask.h"
#include "ConsoleCapture.h"
#include "UpdateTestServer.h"
#include "update/UpdateManifest.h"
#include "update/UpdateService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(UpdateCheck)

// Freed memory is filled, so that a reply or timer used after it was deleted (inside Qt, which
// the sanitizer does not watch) crashes at once instead of passing unseen.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__asan_default_options()
{
    return "max_free_fill_size=65536";
}
#endif

namespace {

const QUrl manifestUrl(u"https://files.example/Desktop/beta/latest.json"_s);
const QString goodMd5 = u"0123456789ABCDEF0123456789abcdef"_s;

QString entry(const QString &fields)
{
    return u"{\"platforms\": {\"linux\": {%1}}}"_s.arg(fields);
}

QStringList lines(const ConsoleCapture &console, const QString &prefix)
{
    QStringList found;
    for (const QString &line : console.lines)
        if (line.startsWith(prefix))
            found.append(line);
    return found;
}

// A stand-in installer that records what it is given.
class RecordingInstaller : public UpdateInstaller
{
public:
    explicit RecordingInstaller(QString folder) : folder(std::move(folder)) {}
    // A copy: QCoro moves from an lvalue given to co_return.
    QCoro::Task<QString> downloadDir() override { co_return QString(folder); }
    QCoro::Task<> apply(UpdateInfo info, QString file) override
    {
        applied.append(info.build);
        QFile read(file);
        if (read.open(QIODevice::ReadOnly))
            content = read.readAll();
        if (failure)
            throw UpdateError(*failure);
        co_return;
    }
    QString folder;
    QList<int> applied;
    QByteArray content;
    std::optional<QString> failure;
};

// A loopback server that is slow in one way: it takes the connection and never speaks TLS, or
// reads the request and never answers, or lets the answer's headers or its body come a byte at a
// time (the body of `bodySize` bytes, after a first byte sent with the headers).
class SlowServer : public QTcpServer
{
public:
    enum class Mode { NoTls, NoAnswer, TrickleHeaders, TrickleBody };

    SlowServer(Mode mode, QSslConfiguration tls, int tickMs, qint64 bodySize)
        : mode(mode), tls(std::move(tls)), tickMs(tickMs), bodySize(bodySize)
    {
    }

    QString url(const QString &path) const { return u"https://127.0.0.1:%1%2"_s.arg(serverPort()).arg(path); }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (mode == Mode::NoTls) {
            auto *plain = new QTcpSocket(this); // held open, never answered
            plain->setSocketDescriptor(descriptor);
            return;
        }
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setSslConfiguration(tls);
        connect(socket, &QSslSocket::readyRead, this, [this, socket] {
            const QByteArray head = socket->property("head").toByteArray() + socket->readAll();
            socket->setProperty("head", head);
            if (head.contains("\r\n\r\n") && !socket->property("answering").toBool()) {
                socket->setProperty("answering", true);
                answer(socket);
            }
        });
        socket->startServerEncryption();
    }

private:
    void answer(QSslSocket *socket)
    {
        if (mode == Mode::NoAnswer)
            return;
        const QByteArray headers = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(bodySize)
            + "\r\nConnection: close\r\n\r\n";
        auto left = std::make_shared<QByteArray>(mode == Mode::TrickleHeaders ? headers : QByteArray(bodySize - 1, 'x'));
        if (mode == Mode::TrickleBody)
            socket->write(headers + "x");
        auto *tick = new QTimer(socket);
        connect(tick, &QTimer::timeout, socket, [socket, left] {
            if (!left->isEmpty()) {
                socket->write(left->left(1));
                left->remove(0, 1);
            }
        });
        tick->start(tickMs);
    }

    Mode mode;
    QSslConfiguration tls;
    int tickMs;
    qint64 bodySize;
};

} // namespace

Q_DECLARE_METATYPE(SlowServer::Mode)

class TestUpdateService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void manifestUrlFromEnvironment();
    void parseManifestRefuses_data();
    void parseManifestRefuses();
    void parseManifestReads_data();
    void parseManifestReads();
    void infoTexts();

    void check_data();
    void check();
    void unreachableKeepsTheOfferedBuild();
    void aNewBuildClearsAnOldFailure();
    void unreadableInstalledBuildCountsAsZero();
    void noServerConfiguredFetchesNothing();
    void checksOnSchedule();

    void downloadVerifiesAndReportsProgress();
    void downloadFailuresLeaveNoFile_data();
    void downloadFailuresLeaveNoFile();
    void slowServersEndInTheirLimits_data();
    void slowServersEndInTheirLimits();
    void downloadNotStartedWithoutRoom_data();
    void downloadNotStartedWithoutRoom();

    void waitUntilIdlePolls();
    void installWaitsForIdleThenApplies();
    void installFailures_data();
    void installFailures();
    void checkWhileInstallingFetchesNothing();

private:
    std::unique_ptr<UpdateTestServer> files;
    std::unique_ptr<ConsoleCapture> console;
    QTemporaryDir scratch;
};

void TestUpdateService::init()
{
    files = std::make_unique<UpdateTestServer>();
    QVERIFY(files->start());
    console = std::make_unique<ConsoleCapture>();
}

void TestUpdateService::cleanup()
{
    console.reset();
    files.reset();
}

void TestUpdateService::manifestUrlFromEnvironment()
{
    QProcessEnvironment environment;
    // This build names no file server: without the variable nothing is checked.
    QCOMPARE(UpdateManifest::urlFrom(environment), QString());
    environment.insert(u"QUILLMARSH_UPDATE_URL"_s, u"  https://files.example/x/latest.json \n"_s);
    QCOMPARE(UpdateManifest::urlFrom(environment), u"https://files.example/x/latest.json"_s);
    environment.insert(u"QUILLMARSH_UPDATE_URL"_s, u"   "_s);
    QCOMPARE(UpdateManifest::urlFrom(environment), QString());
}

void TestUpdateService::parseManifestRefuses_data()
{
    QTest::addColumn<QString>("manifest");
    QTest::addColumn<QString>("problem");

    const QString url = u"\"url\": \"setup.exe\""_s;
    const QString size = u"\"size\": 1000"_s;
    const QString md5 = u"\"md5\": \"%1\""_s.arg(goodMd5);
    QTest::newRow("not JSON") << u"{\"platforms\": "_s << u"latest.json is not JSON — "_s;
    QTest::newRow("array") << u"[1]"_s << u"latest.json has no \"platforms\""_s;
    QTest::newRow("platforms not an object") << u"{\"platforms\": []}"_s << u"latest.json has no \"platforms\""_s;
    QTest::newRow("no entry") << u"{\"platforms\": {\"windows\": {}}}"_s << u"latest.json has no \"linux\" yet"_s;
    QTest::newRow("null entry") << u"{\"platforms\": {\"linux\": null}}"_s << u"latest.json has no \"linux\" yet"_s;
    QTest::newRow("entry not an object") << u"{\"platforms\": {\"linux\": 7}}"_s
                                         << u"\"linux\" in latest.json is not an object"_s;
    QTest::newRow("everything wrong") << entry(u"\"build\": 0, \"url\": \"  \", \"size\": \"1\", \"md5\": 5"_s)
                                      << u"\"linux\" in latest.json lacks build, url, size, md5"_s;
    QTest::newRow("build not whole") << entry(u"\"build\": 1.5, %1, %2, %3"_s.arg(url, size, md5))
                                     << u"\"linux\" in latest.json lacks build"_s;
    QTest::newRow("size 0") << entry(u"\"build\": 9, %1, \"size\": 0, %2"_s.arg(url, md5))
                            << u"\"linux\" in latest.json lacks size"_s;
    QTest::newRow("md5 of 31 digits") << entry(u"\"build\": 9, %1, %2, \"md5\": \"%3\""_s.arg(url, size, goodMd5.left(31)))
                                      << u"\"linux\" in latest.json lacks md5"_s;
    QTest::newRow("md5 not hex") << entry(u"\"build\": 9, %1, %2, \"md5\": \"%3\""_s.arg(url, size, u"g"_s.repeated(32)))
                                 << u"\"linux\" in latest.json lacks md5"_s;
    QTest::newRow("url missing") << entry(u"\"build\": 9, %1, %2"_s.arg(size, md5))
                                 << u"\"linux\" in latest.json lacks url"_s;
    // The setup is run, so it never comes over plain http, and its name stays in the download folder.
    QTest::newRow("plain http url") << entry(u"\"build\": 9, \"url\": \"http://files.example/setup.exe\", %1, %2"_s.arg(size, md5))
                                    << u"\"linux\" in latest.json points at http://files.example/setup.exe, which is not an https file address"_s;
    QTest::newRow("name leaves the folder") << entry(u"\"build\": 9, \"url\": \"..%2F..%2Fsetup.exe\", "_s + size + u", "_s + md5)
                                            << u"\"linux\" in latest.json points at https://files.example/Desktop/beta/..%2F..%2Fsetup.exe, which is not an https file address"_s;
    // No setup program is that large; following it would only fill the disk.
    QTest::newRow("size beyond any setup program")
        << entry(u"\"build\": 9, %1, \"size\": %2, %3"_s.arg(url).arg(UpdateManifest::maxSetupBytes + 1).arg(md5))
        << u"\"linux\" in latest.json announces %1 B, more than a setup program may have (%2 B)"_s.arg(
               UpdateManifest::maxSetupBytes + 1).arg(UpdateManifest::maxSetupBytes);
    QTest::newRow("no file name") << entry(u"\"build\": 9, \"url\": \"downloads/\", %1, %2"_s.arg(size, md5))
                                  << u"\"linux\" in latest.json points at https://files.example/Desktop/beta/downloads/, which is not an https file address"_s;
}

void TestUpdateService::parseManifestRefuses()
{
    QFETCH(QString, manifest);
    QFETCH(QString, problem);
    QStringList reported;
    const auto info = UpdateManifest::parse(manifest, manifestUrl, u"linux"_s,
                                                   [&reported](const QString &text) { reported.append(text); });
    QVERIFY(!info);
    QCOMPARE(reported.size(), 1);
    QVERIFY2(reported.first().startsWith(problem), qPrintable(reported.first()));
}

void TestUpdateService::parseManifestReads_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("fileName");

    const QString rest = u"\"build\": 120, \"size\": 1000, \"md5\": \"%1\", \"commit\": \"ignored\""_s.arg(goodMd5);
    QTest::newRow("relative name") << u"\"url\": \" Setup%20Tallyhaven.exe \", \"version\": \"2.4\", "_s + rest << u"2.4"_s
                                   << u"https://files.example/Desktop/beta/Setup%20Tallyhaven.exe"_s
                                   << u"Setup Tallyhaven.exe"_s;
    QTest::newRow("relative path") << u"\"url\": \"../stable/setup.exe\", "_s + rest << u"?"_s
                                   << u"https://files.example/Desktop/stable/setup.exe"_s << u"setup.exe"_s;
    QTest::newRow("absolute, empty version") << u"\"url\": \"https://cdn.example/a/b.exe\", \"version\": \"\", "_s + rest
                                             << u"?"_s << u"https://cdn.example/a/b.exe"_s << u"b.exe"_s;
    QTest::newRow("version with a percent sign") << u"\"url\": \"s.exe\", \"version\": \"2%1\", "_s + rest << u"2%1"_s
                                                 << u"https://files.example/Desktop/beta/s.exe"_s << u"s.exe"_s;
    QTest::newRow("version not text") << u"\"url\": \"s.exe\", \"version\": 3, "_s + rest << u"?"_s
                                      << u"https://files.example/Desktop/beta/s.exe"_s << u"s.exe"_s;
}

void TestUpdateService::parseManifestReads()
{
    QFETCH(QString, fields);
    QFETCH(QString, version);
    QFETCH(QString, url);
    QFETCH(QString, fileName);
    QStringList reported;
    const auto info = UpdateManifest::parse(entry(fields), manifestUrl, u"linux"_s,
                                                   [&reported](const QString &text) { reported.append(text); });
    QVERIFY2(info, qPrintable(reported.join(u'\n')));
    QCOMPARE(reported, QStringList());
    QCOMPARE(info->platform, u"linux"_s);
    QCOMPARE(info->version, version);
    QCOMPARE(info->build, 120);
    QCOMPARE(info->url.toString(QUrl::FullyEncoded), url);
    QCOMPARE(info->size, 1000);
    QCOMPARE(info->md5, goodMd5.toLower());
    QCOMPARE(info->fileName(), fileName);
    QCOMPARE(info->full(), version + u"+120"_s);
}

void TestUpdateService::infoTexts()
{
    UpdateInfo info{u"linux"_s, u"2.4"_s, 120, QUrl(u"https://files.example/s.exe"_s), 1000, goodMd5.toLower()};
    QCOMPARE(info.full(), u"2.4+120"_s);
    QCOMPARE(info.label(), u"v120"_s);
    QCOMPARE(info.toText(), u"linux 2.4+120 (https://files.example/s.exe, 1000 B, md5 0123456789abcdef0123456789abcdef)"_s);
}

void TestUpdateService::check_data()
{
    QTest::addColumn<int>("build");
    QTest::addColumn<QString>("setup");      // what the server holds: "ok", "missing", "short", "no length"
    QTest::addColumn<UpdateCheck>("outcome");
    QTest::addColumn<QString>("line");

    QTest::newRow("up to date") << 5 << u"ok"_s << UpdateCheck::upToDate
                                << u"[Update] manual check: up to date (installed 5, latest.json 5)"_s;
    QTest::newRow("available") << 6 << u"ok"_s << UpdateCheck::available
                               << u"[Update] manual check: new version 2.6+6 (installed 5) — linux 2.6+6 (%1/Desktop/beta/setup.exe, 9 B, md5 "_s;
    QTest::newRow("file missing") << 6 << u"missing"_s << UpdateCheck::notReady
                                  << u"[Update] manual check: build 6 in latest.json, but the file returns 404 — no button"_s;
    QTest::newRow("file of another size") << 6 << u"short"_s << UpdateCheck::notReady
                                          << u"[Update] manual check: build 6 in latest.json, but the file is 8 B, latest.json says 9 — no button"_s;
    QTest::newRow("file without a length") << 6 << u"no length"_s << UpdateCheck::notReady
                                           << u"[Update] manual check: build 6 in latest.json, but the file is ? B, latest.json says 9 — no button"_s;
    QTest::newRow("manifest missing") << 0 << u"ok"_s << UpdateCheck::upToDate
                                      << u"[Update] manual check: %1/Desktop/beta/latest.json is 404 — nothing published"_s;
}

void TestUpdateService::check()
{
    QFETCH(int, build);
    QFETCH(QString, setup);
    QFETCH(UpdateCheck, outcome);
    QFETCH(QString, line);

    const QByteArray file = "123456789";
    if (build > 0)
        files->publish(build, file);
    if (setup == u"missing")
        files->server->remove(u"/Desktop/beta/setup.exe"_s);
    else if (setup == u"short")
        files->server->serve(u"/Desktop/beta/setup.exe"_s, file.left(8));
    else if (setup == u"no length")
        files->server->omitLength(u"/Desktop/beta/setup.exe"_s);

    auto service = files->service();
    // An earlier offer goes unless the check confirms a build.
    service->available.set(UpdateInfo{u"linux"_s, u"old"_s, 99, QUrl(u"https://x.example/a"_s), 1, goodMd5});
    QCOMPARE(awaitTask(service->check(true)), outcome);
    const QString expected = line.contains(u"%1"_s) ? line.arg(files->server->baseUrl()) : line;
    QVERIFY2(console->contains(expected), qPrintable(console->lines.join(u'\n')));
    QCOMPARE(service->available.value().has_value(), outcome == UpdateCheck::available);
    if (outcome == UpdateCheck::available) {
        QCOMPARE(service->available.value()->build, 6);
        QCOMPARE(service->available.value()->url.toString(QUrl::FullyEncoded),
                 files->server->baseUrl() + u"/Desktop/beta/setup.exe"_s);
    }
    // The manifest is fetched, then (for a newer build) the file is looked at, never downloaded.
    QCOMPARE(files->server->methods().value(0), u"GET"_s);
    if (build > 5)
        QCOMPARE(files->server->methods().mid(1), QStringList{u"HEAD"_s});
}

void TestUpdateService::unreachableKeepsTheOfferedBuild()
{
    // A port nobody listens on.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 closed = probe.serverPort();
    probe.close();

    QProcessEnvironment environment;
    environment.insert(u"QUILLMARSH_UPDATE_URL"_s, u"https://127.0.0.1:%1/Desktop/beta/latest.json"_s.arg(closed));
    UpdateService service(environment, UpdateTestServer::fastTimings());
    service.readBuild = [] { return u"5"_s; };
    const UpdateInfo offered{u"linux"_s, u"2"_s, 7, QUrl(u"https://x.example/a"_s), 1, goodMd5};
    service.available.set(offered);
    QCOMPARE(awaitTask(service.check(false)), UpdateCheck::unreachable);
    QCOMPARE(service.available.value(), std::optional<UpdateInfo>(offered));
    QVERIFY(console->contains(u"[Update] automatic check: https://127.0.0.1:%1/Desktop/beta/latest.json unreachable — "_s.arg(closed)));

    // Other refusals count as unreachable too: a server error, plain http, a redirect to http.
    files->server->serve(QString::fromLatin1(UpdateTestServer::manifestPath), "oops", 500);
    auto failing = files->service();
    QCOMPARE(awaitTask(failing->check(true)), UpdateCheck::unreachable);
    QVERIFY(console->contains(u"latest.json unreachable — HTTP 500"_s));

    files->server->redirect(QString::fromLatin1(UpdateTestServer::manifestPath),
                            u"http://127.0.0.1:%1/latest.json"_s.arg(files->server->port()));
    QCOMPARE(awaitTask(failing->check(true)), UpdateCheck::unreachable);
    QVERIFY(console->contains(u"unreachable — a redirect to a plain http address was refused"_s));

    environment.insert(u"QUILLMARSH_UPDATE_URL"_s, u"http://127.0.0.1:%1/Desktop/beta/latest.json"_s.arg(files->server->port()));
    UpdateService plain(environment, UpdateTestServer::fastTimings());
    const int asked = files->server->requests().size();
    QCOMPARE(awaitTask(plain.check(true)), UpdateCheck::unreachable);
    QVERIFY(console->contains(u"unreachable — only https addresses are fetched"_s));
    QCOMPARE(files->server->requests().size(), asked);
}

void TestUpdateService::aNewBuildClearsAnOldFailure()
{
    files->publish(6, "abc");
    auto service = files->service();
    QCOMPARE(awaitTask(service->check(false)), UpdateCheck::available);
    service->phase.set(UpdatePhase::failed);
    // The same build keeps the failure (and is not announced in the log again).
    QCOMPARE(awaitTask(service->check(false)), UpdateCheck::available);
    QCOMPARE(service->phase.value(), UpdatePhase::failed);
    QCOMPARE(lines(*console, u"[Update] automatic check: new version"_s).size(), 1);

    files->publish(7, "abcd");
    QCOMPARE(awaitTask(service->check(false)), UpdateCheck::available);
    QCOMPARE(service->phase.value(), UpdatePhase::idle);
    QCOMPARE(service->available.value()->build, 7);
}

void TestUpdateService::unreadableInstalledBuildCountsAsZero()
{
    files->publish(1, "abc");
    auto service = files->service();
    service->readBuild = []() -> QString { throw UpdateError(u"no version resource"_s); };
    QCOMPARE(awaitTask(service->check(false)), UpdateCheck::available);
    QCOMPARE(service->installed.value(), std::optional<int>(0));
    QVERIFY(console->contains(u"[Update] Could not read the installed build: no version resource"_s));

    auto garbled = files->service();
    garbled->readBuild = [] { return u"1.0.0"_s; };
    QCOMPARE(awaitTask(garbled->check(false)), UpdateCheck::available);
    QCOMPARE(garbled->installed.value(), std::optional<int>(0));
}

void TestUpdateService::noServerConfiguredFetchesNothing()
{
    UpdateService service(QProcessEnvironment(), UpdateTestServer::fastTimings());
    service.readBuild = [] { return u"5"_s; };
    service.start();
    QVERIFY(console->contains(u"[Update] Installed 5, platform linux, no update server is configured — no checks"_s));
    QCOMPARE(awaitTask(service.check(true)), UpdateCheck::notConfigured);
    QVERIFY(console->contains(u"[Update] manual check: no update server is configured (QUILLMARSH_UPDATE_URL)"_s));
    QCOMPARE(service.installed.value(), std::optional<int>(5));
}

void TestUpdateService::checksOnSchedule()
{
    files->publish(6, "abc");
    auto service = files->service();
    QSignalSpy asked(files->server.get(), &HttpsFileServer::requested);
    service->start();
    service->start();
    QVERIFY(console->lines.contains(u"[Update] Installed 5, platform linux, checking %1"_s.arg(files->manifestUrl())));
    QCOMPARE(lines(*console, u"[Update] Installed"_s).size(), 1);
    // The first check, then the periodic ones: the manifest is asked for again and again.
    QTRY_VERIFY(files->server->requests().count(QString::fromLatin1(UpdateTestServer::manifestPath)) >= 3);
    QTRY_VERIFY(service->available.value().has_value());
}

void TestUpdateService::downloadVerifiesAndReportsProgress()
{
    QByteArray file(250'000, '\0');
    for (qsizetype i = 0; i < file.size(); ++i)
        file[i] = char(i * 7 % 251);
    files->publish(6, file, u"Setup%20Tallyhaven.exe"_s);
    auto service = files->service();
    QCOMPARE(awaitTask(service->check(false)), UpdateCheck::available);

    QList<double> steps;
    connect(&service->progress, &ObservableBase::changed, this, [&] {
        if (service->progress.value())
            steps.append(*service->progress.value());
    });
    const QString folder = scratch.path() + u"/dl"_s;
    const QString path = awaitTask(service->download(*service->available.value(), folder));
    QCOMPARE(path, folder + u"/Setup Tallyhaven.exe.part"_s);
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), file);
    QVERIFY(console->lines.contains(u"[Update] Downloaded 2.6+6 → %1, md5 OK"_s.arg(path)));
    // Rising, at most once per whole percent, from 0.0 to 1.0.
    QCOMPARE(steps.first(), 0.0);
    QCOMPARE(steps.last(), 1.0);
    for (int i = 1; i < steps.size(); ++i) {
        QVERIFY(steps[i] > steps[i - 1]);
        QCOMPARE(std::round(steps[i] * 100) / 100, steps[i]);
    }
}

void TestUpdateService::downloadFailuresLeaveNoFile_data()
{
    QTest::addColumn<QString>("serve"); // how the server answers the setup request
    QTest::addColumn<QString>("error");

    QTest::newRow("md5 differs") << u"other bytes"_s << u"md5 %1 does not match %2"_s;
    QTest::newRow("ends after 999 of 1000 bytes") << u"short"_s << u"downloaded 999 B, latest.json says 1000"_s;
    QTest::newRow("more than announced") << u"long"_s << u"downloaded 1001 B, latest.json says 1000"_s;
    QTest::newRow("broken off half-way") << u"cut"_s << u"download failed: "_s;
    QTest::newRow("gone") << u"missing"_s << u"download returned HTTP 404"_s;
    QTest::newRow("stalled") << u"stall"_s << u"download failed: no answer within 0.3 s"_s;
}

void TestUpdateService::downloadFailuresLeaveNoFile()
{
    QFETCH(QString, serve);
    QFETCH(QString, error);

    const QByteArray file(1000, 'x');
    const QString path = u"/Desktop/beta/setup.exe"_s;
    UpdateInfo info{u"linux"_s, u"2"_s, 6, QUrl(files->server->baseUrl() + path), 1000,
                    QString::fromLatin1(UpdateTestServer::md5Of(file))};
    QByteArray other = file;
    other[500] = 'y';
    if (serve == u"other bytes")
        files->server->serve(path, other);
    else if (serve == u"short")
        files->server->serve(path, file.left(999));
    else if (serve == u"long")
        files->server->serve(path, file + "y");
    else if (serve == u"cut") {
        files->server->serve(path, file);
        files->server->cutAfter(path, 500);
    } else if (serve == u"stall")
        files->server->stall(path);

    UpdateTimings timings = UpdateTestServer::fastTimings();
    timings.downloadOpen = 300ms;
    UpdateService service(QProcessEnvironment(), timings);
    const QString folder = scratch.path() + u"/"_s + QString::fromLatin1(QTest::currentDataTag());
    QVERIFY(QDir().mkpath(folder));
    // A leftover of the same name is replaced, and then removed with the failed download.
    QFile leftover(folder + u"/setup.exe.part"_s);
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.write("old");
    leftover.close();

    try {
        awaitTask(service.download(info, folder));
        QFAIL("the download was accepted");
    } catch (const UpdateError &failure) {
        const QString expected = error.arg(QString::fromLatin1(UpdateTestServer::md5Of(other)), info.md5);
        QVERIFY2(failure.text().startsWith(expected), qPrintable(failure.text()));
    }
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void TestUpdateService::slowServersEndInTheirLimits_data()
{
    QTest::addColumn<QString>("request"); // manifest, setup file (its HEAD check) or download
    QTest::addColumn<SlowServer::Mode>("mode");
    QTest::addColumn<QString>("ending");

    using Mode = SlowServer::Mode;
    // Opening the connection has its own limit, shorter than the one for the answer.
    QTest::newRow("manifest: TLS never answered") << u"manifest"_s << Mode::NoTls << u"no connection within 0.2 s"_s;
    QTest::newRow("manifest: no answer") << u"manifest"_s << Mode::NoAnswer << u"no answer within 0.3 s"_s;
    QTest::newRow("manifest: headers trickle") << u"manifest"_s << Mode::TrickleHeaders << u"no answer within 0.3 s"_s;
    QTest::newRow("manifest: body trickles") << u"manifest"_s << Mode::TrickleBody
                                             << u"the answer did not complete within 0.3 s"_s;
    QTest::newRow("setup file: TLS never answered") << u"setup file"_s << Mode::NoTls << u"no connection within 0.2 s"_s;
    QTest::newRow("setup file: no answer") << u"setup file"_s << Mode::NoAnswer << u"no answer within 0.3 s"_s;
    QTest::newRow("download: TLS never answered") << u"download"_s << Mode::NoTls << u"no connection within 0.2 s"_s;
    QTest::newRow("download: headers trickle") << u"download"_s << Mode::TrickleHeaders << u"no answer within 0.3 s"_s;
    QTest::newRow("download: a byte now and then") << u"download"_s << Mode::TrickleBody << u"no data for 0.3 s"_s;
}

void TestUpdateService::slowServersEndInTheirLimits()
{
    // Each limit aborts its request from inside its own timer, and a refused chunk from inside
    // the reply's own signal: the service must come out of either with its answer, not a crash.
    QFETCH(QString, request);
    QFETCH(SlowServer::Mode, mode);
    QFETCH(QString, ending);

    const bool download = request == u"download"_s;
    // The download's stall limit is per chunk: its bytes come slower than that.
    SlowServer slow(mode, files->certificates->serverConfiguration(), download ? 500 : 60, 1000);
    QVERIFY(slow.listen(QHostAddress::LocalHost));
    UpdateTimings timings = UpdateTestServer::fastTimings();
    timings.connect = 200ms;
    timings.manifestOpen = 300ms;
    timings.manifestBody = 300ms;
    timings.downloadOpen = 300ms;
    timings.downloadStall = 300ms;
    const QByteArray file(1000, 'x');
    QElapsedTimer clock;
    clock.start();

    if (request == u"manifest"_s) {
        QProcessEnvironment environment;
        environment.insert(u"QUILLMARSH_UPDATE_URL"_s, slow.url(u"/Desktop/beta/latest.json"_s));
        UpdateService service(environment, timings);
        service.readBuild = [] { return u"5"_s; };
        QCOMPARE(awaitTask(service.check(false)), UpdateCheck::unreachable);
        QVERIFY2(console->contains(u"[Update] automatic check: %1 unreachable — %2"_s.arg(
                     slow.url(u"/Desktop/beta/latest.json"_s), ending)),
                 qPrintable(console->lines.join(u'\n')));
    } else if (request == u"setup file"_s) {
        files->server->serve(QString::fromLatin1(UpdateTestServer::manifestPath),
                             UpdateTestServer::manifest(6, file, slow.url(u"/setup.exe"_s)));
        auto service = files->service(timings);
        QCOMPARE(awaitTask(service->check(true)), UpdateCheck::notReady);
        QVERIFY2(console->contains(u"[Update] manual check: build 6 in latest.json, but the file cannot be reached (%1) — no button"_s.arg(ending)),
                 qPrintable(console->lines.join(u'\n')));
    } else {
        UpdateService service(QProcessEnvironment(), timings);
        const UpdateInfo info{u"linux"_s, u"2"_s, 6, QUrl(slow.url(u"/setup.exe"_s)), 1000,
                              QString::fromLatin1(UpdateTestServer::md5Of(file))};
        const QString folder = scratch.path() + u"/slow"_s;
        try {
            awaitTask(service.download(info, folder));
            QFAIL("the download was accepted");
        } catch (const UpdateError &failure) {
            QCOMPARE(failure.text(), u"download failed: "_s + ending);
        }
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }
    QVERIFY2(clock.elapsed() >= (mode == SlowServer::Mode::NoTls ? 200 : 300), qPrintable(QString::number(clock.elapsed())));
}

void TestUpdateService::downloadNotStartedWithoutRoom_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("free");
    QTest::addColumn<QString>("error"); // %1: the folder

    QTest::newRow("one byte short") << qint64(1000) << qint64(999) << u"download failed: 1000 B are needed in %1, 999 B are free"_s;
    QTest::newRow("beyond any setup program")
        << UpdateManifest::maxSetupBytes + 1 << qint64(1)
        << u"download failed: %1 B is more than a setup program may have (%2 B)"_s.arg(UpdateManifest::maxSetupBytes + 1).arg(UpdateManifest::maxSetupBytes);
}

void TestUpdateService::downloadNotStartedWithoutRoom()
{
    QFETCH(qint64, size);
    QFETCH(qint64, free);
    QFETCH(QString, error);
    const QByteArray file(1000, 'x');
    files->server->serve(u"/Desktop/beta/setup.exe"_s, file);
    UpdateService service(QProcessEnvironment(), UpdateTestServer::fastTimings());
    QStringList asked;
    service.freeSpace = [&asked, free](const QString &folder) {
        asked.append(folder);
        return free;
    };
    const UpdateInfo info{u"linux"_s, u"2"_s, 6, QUrl(files->server->baseUrl() + u"/Desktop/beta/setup.exe"_s), size,
                          QString::fromLatin1(UpdateTestServer::md5Of(file))};
    const QString folder = scratch.path() + u"/room"_s;
    try {
        awaitTask(service.download(info, folder));
        QFAIL("the download was started");
    } catch (const UpdateError &failure) {
        QCOMPARE(failure.text(), error.contains(u"%1"_s) ? error.arg(folder) : error);
    }
    QCOMPARE(files->server->requests(), QStringList()); // nothing was fetched
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QVERIFY(service.progress.value() == std::nullopt);
}

void TestUpdateService::waitUntilIdlePolls()
{
    UpdateService service(QProcessEnvironment(), UpdateTestServer::fastTimings());
    int asked = 0;
    service.busy = [&asked] { return ++asked < 4; };
    awaitTask(service.waitUntilIdle());
    QCOMPARE(asked, 4);
    QCOMPARE(lines(*console, u"[Update]"_s),
             (QStringList{u"[Update] Waiting for the current work to finish"_s, u"[Update] Idle — installing"_s}));

    // Idle at once: no waiting, no lines.
    console->lines.clear();
    service.busy = nullptr;
    awaitTask(service.waitUntilIdle());
    QVERIFY(console->lines.isEmpty());
}

void TestUpdateService::installWaitsForIdleThenApplies()
{
    const QByteArray file = "the new setup";
    files->publish(6, file);
    auto service = files->service();
    QCOMPARE(awaitTask(service->check(false)), UpdateCheck::available);

    QList<UpdatePhase> phases;
    connect(&service->phase, &ObservableBase::changed, this, [&] { phases.append(service->phase.value()); });
    bool working = true;
    service->busy = [&working] { return working; };
    auto installer = std::make_shared<RecordingInstaller>(scratch.path() + u"/install"_s);
    QCoro::Task<> install = service->install(installer);

    QTRY_COMPARE(service->phase.value(), UpdatePhase::waiting);
    QVERIFY(installer->applied.isEmpty());
    QVERIFY(!service->progress.value());
    // A second request while one runs changes nothing.
    awaitTask(service->install(installer));
    working = false;
    awaitTask(install);

    QCOMPARE(phases, (QList<UpdatePhase>{UpdatePhase::downloading, UpdatePhase::waiting, UpdatePhase::installing,
                                         UpdatePhase::idle}));
    QCOMPARE(installer->applied, QList<int>{6});
    QCOMPARE(installer->content, file);
    QVERIFY(!service->error);
    QVERIFY(console->lines.contains(u"[Update] Install 2.6+6 requested"_s));
}

void TestUpdateService::installFailures_data()
{
    QTest::addColumn<bool>("badFile");
    QTest::addColumn<QString>("error");
    QTest::newRow("download fails its check") << true << u"downloaded 4 B, latest.json says 3"_s;
    QTest::newRow("setup cannot start") << false << u"cannot start setup.exe"_s;
}

void TestUpdateService::installFailures()
{
    QFETCH(bool, badFile);
    QFETCH(QString, error);
    files->publish(6, "abc");
    auto service = files->service();
    QCOMPARE(awaitTask(service->check(false)), UpdateCheck::available);
    if (badFile)
        files->server->serve(u"/Desktop/beta/setup.exe"_s, "abcd");
    auto installer = std::make_shared<RecordingInstaller>(scratch.path() + u"/failing"_s);
    installer->failure = u"cannot start setup.exe"_s;

    awaitTask(service->install(installer));
    QCOMPARE(service->phase.value(), UpdatePhase::failed);
    QCOMPARE(service->error, std::optional<QString>(error));
    QVERIFY(!service->progress.value());
    QVERIFY(console->lines.contains(u"[Update] Install 2.6+6 failed: %1"_s.arg(error)));
    QCOMPARE(installer->applied.size(), badFile ? 0 : 1);

    // A new attempt starts again with the download, and clears the old error.
    installer->failure.reset();
    files->server->serve(u"/Desktop/beta/setup.exe"_s, "abc");
    awaitTask(service->install(installer));
    QVERIFY2(!service->error, qPrintable(service->error.value_or(QString())));
    QCOMPARE(service->phase.value(), UpdatePhase::idle);
}

void TestUpdateService::checkWhileInstallingFetchesNothing()
{
    files->publish(6, "abc");
    auto service = files->service();
    QCOMPARE(awaitTask(service->check(false)), UpdateCheck::available);
    service->busy = [] { return true; };
    QCoro::Task<> install = service->install(std::make_shared<RecordingInstaller>(scratch.path() + u"/busy"_s));
    QTRY_COMPARE(service->phase.value(), UpdatePhase::waiting);

    const int asked = files->server->requests().size();
    QCOMPARE(awaitTask(service->check(true)), UpdateCheck::available);
    QCOMPARE(files->server->requests().size(), asked);
    service->busy = nullptr;
    awaitTask(install);
}

QTEST_MAIN(TestUpdateService)
#include "tst_updateservice.moc"
