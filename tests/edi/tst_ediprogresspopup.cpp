// The bridge's side of the EDI progress popup: the state file's form, its reader, the lock, and
// the writes that a real batch (real watcher, TLS service on loopback) produces.

#include "ConsoleCapture.h"
#include "ServiceEmulator.h"
#include "TempEnvironment.h"
#include "TestCertificates.h"
#include "edi/EdiFolderWatcher.h"
#include "edi/EdiProgressPopup.h"
#include "platform/fake/FakePlatform.h"
#include "server/EdiServiceLink.h"
#include "server/SocketService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(EdiBatchProgress)

namespace {
void put(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

EdiBatchProgress progress(int total, int ok, int failed, bool finished, std::optional<QString> file = {},
                          std::optional<bool> fileOk = {}, std::optional<QString> message = {})
{
    return EdiBatchProgress{total, ok, failed, finished, false, file, fileOk, message};
}
} // namespace

class TestEdiProgressPopup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void encodeKeepsTheMemberOrder_data();
    void encodeKeepsTheMemberOrder();
    void texts_data();
    void texts();
    void readState_data();
    void readState();
    void damagedFileIsLoggedOncePerVersion();
    void popupRunning_data();
    void popupRunning();
    void fifoInPlaceOfTheFilesDoesNotBlock_data();
    void fifoInPlaceOfTheFilesDoesNotBlock();
    void noDisplayStartsNoPopupAndTheBatchGoesOn();
    void batchThroughTheWatcherWritesEveryStepInOrder();
    void quietRetriesWriteNothingAndStartNoPopup();
    void failuresAreLoggedAndTheBatchGoesOn();
    void openRequestReachesTheBridgeOnce();

private:
    void connectLink();

    QTemporaryDir certificateDir;
    std::optional<TestCertificates> certificates;
    std::unique_ptr<TempEnvironment> env;
    std::unique_ptr<ServiceEmulator> service;
    FakeConnectivity connectivity;
    FakeProcessProbe probe;
    // Starting the popup brings it up at once when `comesUp`: it writes its lock.
    struct PopupLauncher : FakeLauncher
    {
        FakeProcessProbe *probe = nullptr;
        bool comesUp = false;
        bool startSelf(const QString &argument) override
        {
            const bool started = FakeLauncher::startSelf(argument);
            if (started && comesUp) {
                probe->running.insert(5151);
                put(EdiProgressPopup::lockFile(), "5151");
            }
            return started;
        }
    } launcher;
    std::unique_ptr<ScopedSeam<Connectivity>> scopedConnectivity;
    std::unique_ptr<ScopedSeam<ProcessProbe>> scopedProbe;
    std::unique_ptr<ScopedSeam<Launcher>> scopedLauncher;
    std::unique_ptr<SocketService> link;
};

void TestEdiProgressPopup::initTestCase()
{
    QString error;
    certificates = TestCertificates::create(certificateDir.path(), &error);
    QVERIFY2(certificates, qPrintable(error));
    qputenv("QUILLMARSH_CA_FILE", QFile::encodeName(certificates->caFile));
}

void TestEdiProgressPopup::init()
{
    env = std::make_unique<TempEnvironment>();
    probe.running.clear();
    launcher.started.clear();
    launcher.succeeds = true;
    launcher.comesUp = false;
    launcher.probe = &probe;
    scopedConnectivity = std::make_unique<ScopedSeam<Connectivity>>(&connectivity);
    scopedProbe = std::make_unique<ScopedSeam<ProcessProbe>>(&probe);
    scopedLauncher = std::make_unique<ScopedSeam<Launcher>>(&launcher);
}

void TestEdiProgressPopup::cleanup()
{
    if (link)
        link->dispose();
    link.reset();
    service.reset();
    scopedLauncher.reset();
    scopedProbe.reset();
    scopedConnectivity.reset();
    env.reset();
}

void TestEdiProgressPopup::connectLink()
{
    service = std::make_unique<ServiceEmulator>(certificates->serverConfiguration());
    QVERIFY2(service->listen(), qPrintable(service->errorString()));
    SocketService::Timings t;
    t.pingInterval = 60s;
    t.loginTimeout = 5s;
    t.lostLinkReport = 100ms;
    t.backoffUnit = 5ms;
    t.requestTimeout = 5s;
    t.ediTimeout = 2s;
    link = std::make_unique<SocketService>(service->domain(), u"shop"_s, u"secret"_s, t);
    QCoro::waitFor(link->init());
    QTRY_VERIFY_WITH_TIMEOUT(link->isConnected(), 10000);
}

void TestEdiProgressPopup::encodeKeepsTheMemberOrder_data()
{
    QTest::addColumn<EdiBatchProgress>("batch");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("opened") << progress(3, 0, 0, false)
                            << QByteArray(R"({"seq":7,"at":1733900000123,"total":3,"ok":0,"failed":0,"finished":false,)"
                                          R"("file":null,"fileOk":null,"fileMessage":null})");
    QTest::newRow("refused file")
        << progress(3, 1, 1, false, u"b \"2\".xml"_s, false, u"Unknown partner\nline 2"_s)
        << QByteArray(R"({"seq":7,"at":1733900000123,"total":3,"ok":1,"failed":1,"finished":false,)"
                      R"("file":"b \"2\".xml","fileOk":false,"fileMessage":"Unknown partner\nline 2"})");
    QTest::newRow("finished") << progress(1, 1, 0, true, u"a.xml"_s, true)
                              << QByteArray(R"({"seq":7,"at":1733900000123,"total":1,"ok":1,"failed":0,"finished":true,)"
                                            R"("file":"a.xml","fileOk":true,"fileMessage":null})");
}

void TestEdiProgressPopup::encodeKeepsTheMemberOrder()
{
    QFETCH(EdiBatchProgress, batch);
    QFETCH(QByteArray, json);
    const QByteArray written = EdiProgressPopup::encode(batch, 7, 1733900000123).toJson();
    QCOMPARE(written, json);
    // And the popup reads back what the bridge meant.
    QCOMPARE(EdiProgressPopup::decode(QJsonDocument::fromJson(written).object()), batch);
}

void TestEdiProgressPopup::texts_data()
{
    QTest::addColumn<EdiBatchProgress>("batch");
    QTest::addColumn<QString>("title");
    QTest::addColumn<std::optional<QString>>("reason");
    const QString sixty = QString(60, u'x');
    QTest::newRow("running") << progress(4, 1, 1, false) << u"Sending 2 of 4"_s << std::optional<QString>();
    QTest::newRow("one file finished") << progress(1, 1, 0, true, u"a.xml"_s, true) << u"1 file processed"_s
                                       << std::optional<QString>();
    QTest::newRow("several finished") << progress(5, 3, 2, true) << u"5 files processed"_s << std::optional<QString>();
    QTest::newRow("reason on one line")
        << progress(2, 0, 1, false, u"b.xml"_s, false, u"  Unknown\n\tpartner   GLN \r\n"_s) << u"Sending 1 of 2"_s
        << std::optional<QString>(u"Unknown partner GLN"_s);
    QTest::newRow("60 characters stay") << progress(1, 0, 1, false, u"b.xml"_s, false, sixty) << u"Sending 1 of 1"_s
                                        << std::optional<QString>(sixty);
    QTest::newRow("61 characters are cut")
        << progress(1, 0, 1, false, u"b.xml"_s, false, sixty + u"y"_s) << u"Sending 1 of 1"_s
        << std::optional<QString>(QString(59, u'x') + u"…"_s);
    QTest::newRow("blank reason") << progress(1, 0, 1, false, u"b.xml"_s, false, u" \n "_s) << u"Sending 1 of 1"_s
                                  << std::optional<QString>();
    QTest::newRow("accepted file has none") << progress(1, 1, 0, false, u"a.xml"_s, true, u"sent"_s)
                                            << u"Sending 1 of 1"_s << std::optional<QString>();
}

void TestEdiProgressPopup::texts()
{
    QFETCH(EdiBatchProgress, batch);
    QFETCH(QString, title);
    QFETCH(std::optional<QString>, reason);
    QCOMPARE(EdiProgressPopup::title(batch), title);
    QCOMPARE(EdiProgressPopup::shortReason(batch), reason);
}

void TestEdiProgressPopup::readState_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("seq");
    QTest::addColumn<int>("failed");
    QTest::addColumn<QRectF>("anchor"); // null: none
    QTest::newRow("missing") << QByteArray() << false << qint64(0) << 0 << QRectF();
    QTest::newRow("full, with a real-valued anchor")
        << QByteArray(R"({"seq":12,"at":5,"total":2,"ok":1,"failed":1,"finished":true,"file":"b.xml","fileOk":false,)"
                      R"("fileMessage":"no","anchor":{"x":1200,"y":770.5,"width":24,"height":24}})")
        << true << qint64(12) << 1 << QRectF(1200, 770.5, 24, 24);
    QTest::newRow("members missing") << QByteArray("{}") << true << qint64(0) << 0 << QRectF();
    QTest::newRow("half written") << QByteArray(R"({"seq":3,"at":5,"total":)") << false << qint64(0) << 0 << QRectF();
    QTest::newRow("not an object") << QByteArray("[1,2,3]") << false << qint64(0) << 0 << QRectF();
    QTest::newRow("a count as text") << QByteArray(R"({"seq":3,"total":"many"})") << false << qint64(0) << 0
                                     << QRectF();
    QTest::newRow("anchor without height") << QByteArray(R"({"seq":3,"anchor":{"x":1,"y":2,"width":3}})") << false
                                           << qint64(0) << 0 << QRectF();
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe garbage", 11) << false << qint64(0) << 0 << QRectF();
    QTest::newRow("far too large") << QByteArray(200 * 1024, ' ') + "{}" << false << qint64(0) << 0 << QRectF();
}

void TestEdiProgressPopup::readState()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, valid);
    QFETCH(qint64, seq);
    QFETCH(int, failed);
    QFETCH(QRectF, anchor);
    if (!content.isEmpty())
        put(EdiProgressPopup::stateFile(), content);
    const std::optional<EdiProgressState> state = EdiProgressPopup::readState();
    QCOMPARE(state.has_value(), valid);
    if (!state)
        return;
    QCOMPARE(state->seq, seq);
    QCOMPARE(state->progress.failed, failed);
    QCOMPARE(state->anchor.value_or(QRectF()), anchor);
}

void TestEdiProgressPopup::damagedFileIsLoggedOncePerVersion()
{
    ConsoleCapture console;
    const QString path = EdiProgressPopup::stateFile();
    const auto damagedLines = [&console] {
        return console.lines.filter(u"[Edi] progress popup: ignored the damaged file"_s).size();
    };
    put(path, "{\"seq\":");
    for (int tick = 0; tick < 5; ++tick)
        QVERIFY(!EdiProgressPopup::readState());
    QCOMPARE(damagedLines(), 1);
    put(path, "[]");
    QVERIFY(!EdiProgressPopup::readState());
    QVERIFY(!EdiProgressPopup::readState());
    QCOMPARE(damagedLines(), 2);
    put(path, "{\"seq\":4}");
    QCOMPARE(EdiProgressPopup::readState()->seq, 4);
    QCOMPARE(damagedLines(), 2);
}

void TestEdiProgressPopup::popupRunning_data()
{
    QTest::addColumn<QByteArray>("lock"); // "OWN": this process; empty: no file
    QTest::addColumn<bool>("alive");      // whether the named process runs
    QTest::addColumn<bool>("running");
    QTest::newRow("no lock") << QByteArray() << false << false;
    QTest::newRow("live popup") << QByteArray("4242") << true << true;
    QTest::newRow("live popup, newline and blanks") << QByteArray(" 4242\n") << true << true;
    QTest::newRow("stale lock") << QByteArray("4242") << false << false;
    QTest::newRow("own id") << QByteArray("OWN") << true << false;
    QTest::newRow("text") << QByteArray("popup") << true << false;
    QTest::newRow("empty file") << QByteArray(" ") << true << false;
    QTest::newRow("negative") << QByteArray("-1") << true << false;
    // After a reboot an unrelated process may have the id a popup that ended had.
    QTest::newRow("id now of an unrelated process") << QByteArray("5151") << true << false;
}

void TestEdiProgressPopup::popupRunning()
{
    QFETCH(QByteArray, lock);
    QFETCH(bool, alive);
    QFETCH(bool, running);
    const qint64 own = QCoreApplication::applicationPid();
    if (lock == "OWN")
        lock = QByteArray::number(own);
    if (!lock.isEmpty())
        put(EdiProgressPopup::lockFile(), lock);
    if (alive) {
        probe.running = {4242, -1, own};
        probe.others = {5151};
    }
    QCOMPARE(EdiProgressPopup::popupRunning(), running);
}

void TestEdiProgressPopup::fifoInPlaceOfTheFilesDoesNotBlock_data()
{
    QTest::addColumn<int>("file"); // 0: the state file, read by the popup; 1: the lock file, read by
                                   // both; 2: the state file's temporary, written by the bridge
    QTest::newRow("state file") << 0;
    QTest::newRow("lock file") << 1;
    QTest::newRow("temporary of the state file") << 2;
}

void TestEdiProgressPopup::fifoInPlaceOfTheFilesDoesNotBlock()
{
    QFETCH(int, file);
    ConsoleCapture console;
    const QString state = EdiProgressPopup::stateFile();
    const QString name = file == 0 ? state : file == 1 ? EdiProgressPopup::lockFile() : state + u".tmp"_s;
    const QByteArray path = QFile::encodeName(name);
    QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    probe.running = {4242};
    auto use = std::async(std::launch::async, [file, state] {
        if (file == 0)
            return EdiProgressPopup::readState().has_value();
        if (file == 1)
            return EdiProgressPopup::popupRunning();
        return !EdiProgressPopup::writeAtomically(state, "{\"seq\":1}").has_value();
    });
    const bool answered = use.wait_for(10s) == std::future_status::ready;
    if (!answered) {
        // Free the one stuck in open(), so that the failure ends this test and no other.
        const int other = ::open(path.constData(), (file == 2 ? O_RDONLY : O_WRONLY) | O_NONBLOCK);
        if (other >= 0)
            ::close(other);
    }
    QVERIFY2(answered, "a FIFO blocked");
    if (file == 2) {
        QVERIFY(use.get());
        QCOMPARE(EdiProgressPopup::readState()->seq, 1);
        return;
    }
    QVERIFY(!use.get());
    QVERIFY(console.contains(u"[Edi] progress popup: ignored the damaged file "_s + name + u": not a regular file"_s));
}

void TestEdiProgressPopup::noDisplayStartsNoPopupAndTheBatchGoesOn()
{
    ConsoleCapture console;
    QByteArrayList names{"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
    QList<std::optional<QByteArray>> saved;
    for (const QByteArray &name : names) {
        saved.append(qEnvironmentVariableIsSet(name.constData()) ? std::optional(qgetenv(name.constData()))
                                                                 : std::nullopt);
        qunsetenv(name.constData());
    }
    auto restore = qScopeGuard([&] {
        for (int i = 0; i < names.size(); ++i)
            if (saved.at(i))
                qputenv(names.at(i).constData(), *saved.at(i));
    });
    Observable<std::optional<EdiBatchProgress>> source;
    // The waits a bridge has: a popup started in vain would hold each batch 4 s.
    EdiProgressPopup popup(&source);
    popup.start();

    for (int batch = 0; batch < 3; ++batch) {
        source.set(progress(1, 0, 0, false));
        QCoro::waitFor(popup.ready());
        source.set(progress(1, 1, 0, true, u"a.xml"_s, true));
    }
    QVERIFY(launcher.started.isEmpty());
    QCOMPARE(console.lines.filter(u"[Edi] progress popup could not be started: no graphical display"_s).size(), 1);
    QVERIFY(!popup.requestWatchActive());
    QCOMPARE(popup.writes(), 6);
}

void TestEdiProgressPopup::batchThroughTheWatcherWritesEveryStepInOrder()
{
    connectLink();
    service->onRequest = [](const ServiceEmulator::Frame &request) {
        if (request.event() == u"edi" && request.data().value(u"file_name"_s).toString() == u"b.xml"_s)
            return ServiceEmulator::refuse(u"Unknown partner\n  GLN 4000000000000"_s);
        return ServiceEmulator::accept();
    };
    const QString edi = env->root() + u"/EDI"_s;
    const QString bak = env->root() + u"/Bak"_s;
    for (const QString &name : {u"a.xml"_s, u"b.xml"_s, u"c.xml"_s})
        put(edi + u'/' + name, "<doc/>");
    // A state file left from an earlier run is replaced.
    put(EdiProgressPopup::stateFile(), R"({"seq":99,"finished":false})");

    EdiFolderWatcher watcher;
    watcher.setTimings(1h, 0ms);
    watcher.send = [this](const DeviceRecord &device, const QString &fileName, const QByteArray &bytes) {
        return EdiServiceLink::send(QPointer<SocketService>(link.get()), device, fileName, bytes);
    };
    watcher.isConnected = [this] { return link && link->isConnected(); };
    EdiProgressPopup popup(&watcher.progress(), EdiPopupTimings{10ms, 2000ms, 20ms, 15000ms, 600000ms});
    popup.trayRect = [] { return std::optional<QRectF>(QRectF(1240, 776, 24, 24)); };
    watcher.onBatchStart = [&popup] { return popup.ready(); };
    launcher.comesUp = true;
    QSignalSpy writes(&popup, &EdiProgressPopup::stateWritten);
    popup.start();
    watcher.init({DeviceRecord{{u"serial_id"_s, u"edi-1"_s},
                               {u"device_type"_s, u"edi"_s},
                               {u"is_active"_s, true},
                               {u"raw_path"_s, edi},
                               {u"archive_path"_s, bak}}});
    QCoro::waitFor(watcher.refresh()); // the files settle
    QCoro::waitFor(watcher.refresh()); // and go

    QList<QJsonObject> states;
    for (const QList<QVariant> &write : writes)
        states.append(QJsonDocument::fromJson(write.first().toByteArray()).object());
    QCOMPARE(states.size(), 5);
    QCOMPARE(launcher.started, QStringList{u"--edi-progress"_s});
    // Opened, three files in path order, finished (without a file); numbered from 1 and stamped now.
    const QList<std::tuple<int, int, bool, QJsonValue, QJsonValue>> expected{
        {0, 0, false, QJsonValue::Null, QJsonValue::Null},
        {1, 0, false, u"a.xml"_s, true},
        {1, 1, false, u"b.xml"_s, false},
        {2, 1, false, u"c.xml"_s, true},
        {2, 1, true, QJsonValue::Null, QJsonValue::Null},
    };
    for (int i = 0; i < states.size(); ++i) {
        const QJsonObject &state = states.at(i);
        const auto &[ok, failed, finished, file, fileOk] = expected.at(i);
        QCOMPARE(state.value(u"seq"_s).toInteger(), i + 1);
        QVERIFY(qAbs(state.value(u"at"_s).toInteger() - QDateTime::currentMSecsSinceEpoch()) < 60000);
        QCOMPARE(state.value(u"total"_s).toInt(), 3);
        QCOMPARE(state.value(u"ok"_s).toInt(), ok);
        QCOMPARE(state.value(u"failed"_s).toInt(), failed);
        QCOMPARE(state.value(u"finished"_s).toBool(), finished);
        QCOMPARE(state.value(u"file"_s), file);
        QCOMPARE(state.value(u"fileOk"_s), fileOk);
    }
    QCOMPARE(states.at(2).value(u"fileMessage"_s).toString(), u"Unknown partner\n  GLN 4000000000000"_s);
    // The first write came before the popup was started, the later ones know where the tray is.
    QVERIFY(!states.at(0).contains(u"anchor"_s));
    QCOMPARE(states.at(1).value(u"anchor"_s).toObject(),
             (QJsonObject{{u"x"_s, 1240}, {u"y"_s, 776}, {u"width"_s, 24}, {u"height"_s, 24}}));
    // The file holds the last write whole, and no temporary is left.
    QFile file(EdiProgressPopup::stateFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), writes.last().first().toByteArray());
    QVERIFY(!QFile::exists(EdiProgressPopup::stateFile() + u".tmp"_s));
    QVERIFY(QFile::exists(bak + u"/a.xml"_s));
    QVERIFY(QFile::exists(edi + u"/b.xml"_s));
    QVERIFY(popup.requestWatchActive());
}

void TestEdiProgressPopup::quietRetriesWriteNothingAndStartNoPopup()
{
    // A service that never answers: the file is not delivered, and is retried quietly a minute on.
    connectLink();
    service->onRequest = [](const ServiceEmulator::Frame &request) {
        return request.event() == u"edi" ? ServiceEmulator::silence() : ServiceEmulator::accept();
    };
    const QString edi = env->root() + u"/EDI"_s;
    put(edi + u"/late.xml"_s, "<doc/>");
    QDateTime now = QDateTime::currentDateTime();
    EdiFolderWatcher watcher;
    watcher.setTimings(1h, 0ms);
    watcher.setClock([&now] { return now; });
    watcher.send = [this](const DeviceRecord &device, const QString &fileName, const QByteArray &bytes) {
        return EdiServiceLink::send(QPointer<SocketService>(link.get()), device, fileName, bytes);
    };
    watcher.isConnected = [this] { return link && link->isConnected(); };
    EdiProgressPopup popup(&watcher.progress(), EdiPopupTimings{10ms, 50ms, 20ms, 100ms, 1000ms});
    watcher.onBatchStart = [&popup] { return popup.ready(); };
    QSignalSpy writes(&popup, &EdiProgressPopup::stateWritten);
    popup.start();
    watcher.init({DeviceRecord{{u"serial_id"_s, u"edi-1"_s},
                               {u"device_type"_s, u"edi"_s},
                               {u"is_active"_s, true},
                               {u"raw_path"_s, edi}}});
    QCoro::waitFor(watcher.refresh());
    QCoro::waitFor(watcher.refresh());
    QCOMPARE(launcher.started.size(), 1); // the first failure is news
    QCOMPARE(writes.size(), 3);
    QCOMPARE(watcher.failingFiles(u"edi-1"_s), 1);

    now = now.addSecs(61);
    QCoro::waitFor(watcher.refresh());
    QVERIFY(watcher.progress().value().has_value());
    QVERIFY(watcher.progress().value()->quiet);
    QCOMPARE(service->framesOf(u"edi"_s).size(), 2); // it was tried again
    QCOMPARE(launcher.started.size(), 1);
    QCOMPARE(writes.size(), 3);
}

void TestEdiProgressPopup::failuresAreLoggedAndTheBatchGoesOn()
{
    ConsoleCapture console;
    Observable<std::optional<EdiBatchProgress>> source;
    EdiProgressPopup popup(&source, EdiPopupTimings{10ms, 50ms, 20ms, 100ms, 1000ms});
    popup.start();

    // The popup cannot be started.
    launcher.succeeds = false;
    source.set(progress(1, 0, 0, false));
    QCoro::waitFor(popup.ready());
    QVERIFY(console.contains(u"[Edi] progress popup could not be started: No such file or directory"_s));
    QVERIFY(!popup.requestWatchActive());

    // A started popup that never comes up is waited for no longer than the launch wait.
    launcher.succeeds = true;
    QElapsedTimer waited;
    waited.start();
    QCoro::waitFor(popup.ready());
    QVERIFY(waited.elapsed() < 5000);
    QCOMPARE(launcher.started.size(), 2);

    // The state cannot be written: one line per write, and later writes still come.
    const QString support = env->supportDir();
    QVERIFY(QDir(support).removeRecursively());
    put(support, "a file where the folder was");
    source.set(progress(1, 1, 0, false, u"a.xml"_s, true));
    source.set(progress(1, 1, 0, true, u"a.xml"_s, true));
    QCOMPARE(console.lines.filter(u"[Edi] progress popup: could not write the state: "_s).size(), 2);
    QVERIFY(QFile::remove(support));
    source.set(progress(2, 1, 0, false));
    QCOMPARE(EdiProgressPopup::readState()->seq, 4);
}

void TestEdiProgressPopup::openRequestReachesTheBridgeOnce()
{
    put(EdiProgressPopup::openRequestFile(), "777"); // left by a popup of an earlier run
    Observable<std::optional<EdiBatchProgress>> source;
    EdiProgressPopup popup(&source, EdiPopupTimings{10ms, 1000ms, 20ms, 300ms, 5000ms});
    int opened = 0;
    popup.onOpenErrors = [&opened] { ++opened; };
    popup.start();
    QVERIFY(!QFile::exists(EdiProgressPopup::openRequestFile()));

    probe.running.insert(5151);
    put(EdiProgressPopup::lockFile(), "5151");
    source.set(progress(1, 0, 1, true, u"b.xml"_s, false, u"refused"_s));
    QCoro::waitFor(popup.ready());
    QCOMPARE(launcher.started.size(), 0); // one runs already
    QVERIFY(popup.requestWatchActive());

    put(EdiProgressPopup::openRequestFile(), "5151");
    QTRY_COMPARE(opened, 1);
    QVERIFY(!QFile::exists(EdiProgressPopup::openRequestFile()));
    // The popup has gone: the watch stops a while later, and nothing else opens the list.
    QVERIFY(QFile::remove(EdiProgressPopup::lockFile()));
    QTRY_VERIFY(!popup.requestWatchActive());
    QCOMPARE(opened, 1);
}

QTEST_GUILESS_MAIN(TestEdiProgressPopup)
#include "tst_ediprogresspopup.moc"
