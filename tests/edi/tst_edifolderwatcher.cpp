#include "ConsoleCapture.h"
#include "TempEnvironment.h"
#include "edi/EdiArchiver.h"
#include "edi/EdiFolderWatcher.h"
#include "platform/fake/FakePlatform.h"
#include "store/DatabaseService.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QWaitCondition>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {
void put(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

void append(const QString &path, const QByteArray &more)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    QCOMPARE(file.write(more), more.size());
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

DeviceRecord ediDevice(const QString &serial, const QString &root, const QString &bak,
                       const QString &name = u"Shop EDI"_s)
{
    DeviceRecord device;
    device[u"serial_id"_s] = serial;
    device[u"device_type"_s] = u"edi"_s;
    device[u"is_active"_s] = true;
    device[u"raw_name"_s] = name;
    device[u"raw_path"_s] = root;
    device[u"archive_path"_s] = bak.isEmpty() ? QVariant() : QVariant(bak);
    return device;
}

// One watcher over real folders, with the service, the server link's state, the clock and the
// owner's callbacks played by the test.
class Harness
{
public:
    struct Call
    {
        QString serial;
        QString fileName;
        QByteArray bytes;
        qint64 atMs;
    };

    QTemporaryDir tmp;
    QString edi = tmp.path() + u"/EDI"_s;
    QString bak = tmp.path() + u"/Bak"_s;
    EdiFolderWatcher watcher;
    QDateTime base{QDate(2025, 3, 1), QTime(14, 5, 9)};
    qint64 offsetSeconds = 0;
    bool connected = true;
    QList<Call> calls;
    std::function<EdiSendResult(const Call &)> answer; // empty: accept
    QList<EdiError> errors;
    QList<QPair<QString, QString>> resolved;
    int batchStarts = 0;
    QList<EdiBatchProgress> published;
    QElapsedTimer running;

    Harness()
    {
        QDir().mkpath(edi);
        QDir().mkpath(bak);
        running.start();
        watcher.setTimings(1h, 0ms); // passes run when a test asks; pacing has its own test
        watcher.setClock([this] { return now(); });
        watcher.send = [this](const DeviceRecord &device, const QString &fileName,
                              const QByteArray &bytes) -> QCoro::Task<EdiSendResult> {
            calls.append(Call{device.value(u"serial_id"_s).toString(), fileName, bytes, running.elapsed()});
            co_return answer ? answer(calls.last()) : EdiSendResult{true, false, u"stored"_s};
        };
        watcher.isConnected = [this] { return connected; };
        watcher.onBatchStart = [this]() -> QCoro::Task<void> {
            ++batchStarts;
            co_return;
        };
        watcher.onError = [this](const EdiError &error) { errors.append(error); };
        watcher.onResolved = [this](const QString &serial, const QString &path) { resolved.append({serial, path}); };
        QObject::connect(&watcher.progress(), &ObservableBase::changed, [this] {
            if (watcher.progress().value())
                published.append(*watcher.progress().value());
        });
    }

    QDateTime now() const { return base.addSecs(offsetSeconds); }
    void advance(std::chrono::milliseconds by) { offsetSeconds += by.count() / 1000; }
    void pass() { QCoro::waitFor(watcher.refresh()); }
    // init() starts the first pass; the folders are left alone until it has walked them.
    void start(const QString &bakFolder)
    {
        watcher.init({ediDevice(u"dev-1"_s, edi, bakFolder)});
        QTRY_VERIFY(!watcher.passRunning());
    }
    void start() { start(bak); }
    QStringList sentNames() const
    {
        QStringList names;
        for (const Call &call : calls)
            names.append(call.fileName);
        return names;
    }
};

// QCoro::waitFor does not hand a coroutine's exception on, so it is caught in here.
QCoro::Task<void> catchRuntimeError(QCoro::Task<void> task, QString *caught)
{
    try {
        co_await std::move(task);
    } catch (const std::runtime_error &e) {
        *caught = QString::fromUtf8(e.what());
    }
}

// The real file system, except that the listing of one folder can be held until the test lets it
// go, and the listings of chosen folders can fail as on a share that dropped.
class HoldingFileSystem : public FileSystemOps::FileSystem
{
public:
    bool listFolder(const QString &folder, QList<FileSystemOps::FolderEntry> *entries, QString *error,
                    unsigned details) const override
    {
        {
            QMutexLocker lock(&mutex);
            if (folder == holdAt) {
                ++held;
                while (holding)
                    released.wait(&mutex);
            }
            if (failing.contains(folder)) {
                if (error)
                    *error = u"Host is down"_s;
                return false;
            }
        }
        return FileSystem::listFolder(folder, entries, error, details);
    }

    FileSystemOps::RenameOutcome renameNoReplace(const QString &from, const QString &to, QString *error) const override
    {
        {
            QMutexLocker lock(&mutex);
            while (holdingMoves)
                released.wait(&mutex);
        }
        return FileSystem::renameNoReplace(from, to, error);
    }

    void holdMoves()
    {
        QMutexLocker lock(&mutex);
        holdingMoves = true;
    }
    void hold(const QString &folder)
    {
        QMutexLocker lock(&mutex);
        holdAt = folder;
        holding = true;
    }
    void release()
    {
        QMutexLocker lock(&mutex);
        holding = false;
        holdingMoves = false;
        released.wakeAll();
    }
    int timesHeld() const
    {
        QMutexLocker lock(&mutex);
        return held;
    }
    void setFailing(const QStringList &folders)
    {
        QMutexLocker lock(&mutex);
        failing = folders;
    }

private:
    mutable QMutex mutex;
    mutable QWaitCondition released;
    QString holdAt;
    bool holding = false;
    bool holdingMoves = false;
    mutable int held = 0;
    QStringList failing;
};

EdiSendResult refuse(const QString &why) { return EdiSendResult{false, true, why}; }
EdiSendResult undelivered(const QString &why) { return EdiSendResult{false, false, why}; }
} // namespace

// A friend of the watcher: a few checks look at its per-file records.
class TestEdiFolderWatcher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void watches_data();
    void watches();
    void xmlNames_data();
    void xmlNames();
    void refusalDelays_data();
    void refusalDelays();
    void archiveTargets_data();
    void archiveTargets();

    void growingFileWaitsForTwoEqualPasses();
    void walkSkipsFoldersAndNames_data();
    void walkSkipsFoldersAndNames();
    void linksAndSpecialFilesAreIgnored();
    void nestedFileIsArchivedIntoMirroredFolders();
    void takenNamesGetStampThenNumbers();
    void bakFolderRemovedDuringBatchIsMadeAgain();
    void withoutBakFolderSentOnceAndArchiveRetried();
    void twelveRefusalsExhaustUntilEdited();
    void refusalThenAcceptanceResolves();
    void undeliveredFileRetriedEveryMinuteQuietly();
    void twoDevicesShareOneBatchInPathOrder();
    void pacing_data();
    void pacing();
    void disconnectedServerWaitingLineOnce();
    void retryNowSendsFailingFileAtOnce();
    void folderNotificationForgetsFailure_data();
    void folderNotificationForgetsFailure();
    void bakFolderInsideEdiFolderIsNotWalked();
    void bakFolderEqualToEdiFolderIsRefused();
    void archiveAcrossVolumes();
    void fileChangedDuringSendStaysAndIsSentAgain();
    void watcherGoneDuringSendStillArchives_data();
    void watcherGoneDuringSendStillArchives();
    void throwingCallbacksDoNotStopThePass();
    void passErrorReachesOnlyItsCaller();
    void removeDeviceDropsItsResult();
    void heldWalkLeavesTheLoopRunning();
    void heldMovesHoldTheBatchBackNotTheLoop();
    void fileReplacedDuringItsBatchIsNotRead_data();
    void fileReplacedDuringItsBatchIsNotRead();
    void bakFolderReachedThroughAnotherPath_data();
    void bakFolderReachedThroughAnotherPath();
    void tooLargeFileStaysWithOneError();
    void leftoverCopiesAreRemovedAtStart();
    void unlistedFolderKeepsWhatWasKnown_data();
    void unlistedFolderKeepsWhatWasKnown();
    void deliveredUnarchivedSurvivesRestart_data();
    void deliveredUnarchivedSurvivesRestart();
    void settleBeforeQuitWaitsForAnswersOnTheirWay_data();
    void settleBeforeQuitWaitsForAnswersOnTheirWay();
};

void TestEdiFolderWatcher::watches_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QVariant>("active");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("expected");
    QTest::newRow("active edi folder") << u"edi"_s << QVariant(true) << u"/srv/edi"_s << true;
    QTest::newRow("inactive") << u"edi"_s << QVariant(false) << u"/srv/edi"_s << false;
    QTest::newRow("no active flag") << u"edi"_s << QVariant() << u"/srv/edi"_s << false;
    QTest::newRow("blank folder") << u"edi"_s << QVariant(true) << u"  \t"_s << false;
    QTest::newRow("other device type") << u"path"_s << QVariant(true) << u"/srv/edi"_s << false;
}

void TestEdiFolderWatcher::watches()
{
    QFETCH(QString, type);
    QFETCH(QVariant, active);
    QFETCH(QString, path);
    QFETCH(bool, expected);
    DeviceRecord device = ediDevice(u"s"_s, path, {});
    device[u"device_type"_s] = type;
    if (active.isValid())
        device[u"is_active"_s] = active;
    else
        device.remove(u"is_active"_s);
    QCOMPARE(EdiFolderWatcher::watches(device), expected);
}

void TestEdiFolderWatcher::xmlNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("expected");
    QTest::newRow("plain") << u"order.xml"_s << true;
    QTest::newRow("upper case") << u"ORDER.XML"_s << true;
    QTest::newRow("partial download") << u"order.xml.part"_s << false;
    QTest::newRow("temporary") << u"order.tmp"_s << false;
    QTest::newRow("xml then tmp") << u"order.xml.TMP"_s << false;
    QTest::newRow("browser download") << u"order.xml.crdownload"_s << false;
    QTest::newRow("editor lock") << u"~order.xml"_s << false;
    QTest::newRow("hidden") << u".order.xml"_s << false;
    QTest::newRow("other type") << u"order.json"_s << false;
    QTest::newRow("xml inside the name") << u"order.xml.bak"_s << false;
}

void TestEdiFolderWatcher::xmlNames()
{
    QFETCH(QString, name);
    QFETCH(bool, expected);
    QCOMPARE(EdiFolderWatcher::isXmlName(name), expected);
}

void TestEdiFolderWatcher::refusalDelays_data()
{
    QTest::addColumn<int>("refusal");
    QTest::addColumn<qint64>("minutes");
    QTest::newRow("first") << 1 << qint64(1);
    QTest::newRow("second") << 2 << qint64(2);
    QTest::newRow("eleventh") << 11 << qint64(1024);
    QTest::newRow("below one") << 0 << qint64(1);
    QTest::newRow("capped") << 40 << (qint64(1) << 30);
}

void TestEdiFolderWatcher::refusalDelays()
{
    QFETCH(int, refusal);
    QFETCH(qint64, minutes);
    QCOMPARE(EdiFolderWatcher::refusalDelay(refusal).count(), minutes * 60000);
}

void TestEdiFolderWatcher::archiveTargets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("expected");
    QTest::newRow("free") << u"a.xml"_s << QStringList{} << u"a.xml"_s;
    QTest::newRow("taken") << u"a.xml"_s << QStringList{u"a.xml"_s} << u"a.20250301-090509.xml"_s;
    QTest::newRow("stamp taken") << u"a.xml"_s << QStringList{u"a.xml"_s, u"a.20250301-090509.xml"_s}
                                 << u"a.20250301-090509-1.xml"_s;
    QTest::newRow("stamp and -1 taken")
        << u"a.xml"_s << QStringList{u"a.xml"_s, u"a.20250301-090509.xml"_s, u"a.20250301-090509-1.xml"_s}
        << u"a.20250301-090509-2.xml"_s;
    QTest::newRow("dots in the name") << u"inv.2025.xml"_s << QStringList{u"inv.2025.xml"_s}
                                      << u"inv.2025.20250301-090509.xml"_s;
    QTest::newRow("no extension") << u"README"_s << QStringList{u"README"_s} << u"README.20250301-090509"_s;
}

void TestEdiFolderWatcher::archiveTargets()
{
    QFETCH(QString, name);
    QFETCH(QStringList, taken);
    QFETCH(QString, expected);
    const QDateTime at(QDate(2025, 3, 1), QTime(9, 5, 9));
    auto exists = [&taken](const QString &path) { return taken.contains(path.mid(path.lastIndexOf(u'/') + 1)); };
    QCOMPARE(EdiFolderWatcher::archiveTarget(u"/bak"_s, name, exists, at), u"/bak/"_s + expected);
}

void TestEdiFolderWatcher::growingFileWaitsForTwoEqualPasses()
{
    Harness h;
    const QString file = h.edi + u"/order.xml"_s;
    put(file, "<order>");
    h.start(); // first pass: seen for the first time
    QVERIFY(h.calls.isEmpty());

    append(file, "<line/>"); // still being copied
    h.pass();
    QVERIFY(h.calls.isEmpty());

    // Rewritten in place at the same size: only the time stamps tell.
    {
        QFile rewrite(file);
        QVERIFY(rewrite.open(QIODevice::ReadWrite));
        QCOMPARE(rewrite.write("<ORDER><LINE/>"), qint64(14));
        QVERIFY(rewrite.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    }
    h.pass();
    QVERIFY(h.calls.isEmpty());

    h.pass(); // unchanged since the previous pass
    QCOMPARE(h.sentNames(), QStringList{u"order.xml"_s});
    QCOMPARE(h.calls[0].bytes, QByteArray("<ORDER><LINE/>"));
    QCOMPARE(h.calls[0].serial, u"dev-1"_s);
    QVERIFY(!QFile::exists(file));
    QCOMPARE(contentOf(h.bak + u"/order.xml"_s), QByteArray("<ORDER><LINE/>"));
    const EdiLastResult last = h.watcher.lastResults().value().value(u"dev-1"_s);
    QVERIFY(last == (EdiLastResult{u"order.xml"_s, h.now(), true, u"sent"_s}));
    QVERIFY(h.watcher.progress().value().has_value());
    QCOMPARE(h.watcher.progress().value()->finished, true);
    QCOMPARE(h.watcher.progress().value()->ok, 1);

    h.pass();
    QCOMPARE(h.calls.size(), 1);
}

void TestEdiFolderWatcher::walkSkipsFoldersAndNames_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("sent");
    QTest::newRow("root") << u"a.xml"_s << true;
    QTest::newRow("upper-case extension") << u"B.XML"_s << true;
    QTest::newRow("sub-folder") << u"in/c.xml"_s << true;
    QTest::newRow("partial") << u"c.xml.part"_s << false;
    QTest::newRow("temporary") << u"d.tmp"_s << false;
    QTest::newRow("tilde") << u"~e.xml"_s << false;
    QTest::newRow("point") << u".f.xml"_s << false;
    QTest::newRow("dollar folder") << u"$RECYCLE.BIN/g.xml"_s << false;
    QTest::newRow("hash folder") << u"#snapshot/h.xml"_s << false;
    QTest::newRow("point folder") << u".sync/i.xml"_s << false;
    QTest::newRow("at folder") << u"@eaDir/j.xml"_s << false;
    QTest::newRow("system volume information") << u"System Volume Information/k.xml"_s << false;
    QTest::newRow("system volume information, upper case") << u"SYSTEM VOLUME INFORMATION/l.xml"_s << false;
    QTest::newRow("lost+found") << u"Lost+Found/m.xml"_s << false;
    QTest::newRow("skipped folder deeper down") << u"in/$tmp/n.xml"_s << false;
}

void TestEdiFolderWatcher::walkSkipsFoldersAndNames()
{
    QFETCH(QString, relative);
    QFETCH(bool, sent);
    Harness h;
    put(h.edi + u'/' + relative, "<x/>");
    h.start();
    h.pass();
    QCOMPARE(h.calls.size(), sent ? 1 : 0);
    QCOMPARE(QFile::exists(h.edi + u'/' + relative), !sent);
}

void TestEdiFolderWatcher::linksAndSpecialFilesAreIgnored()
{
    Harness h;
    const QString outside = h.tmp.path() + u"/outside"_s;
    put(outside + u"/real.xml"_s, "<x/>");
    QVERIFY(QFile::link(outside + u"/real.xml"_s, h.edi + u"/link.xml"_s));
    QVERIFY(QFile::link(outside, h.edi + u"/linked-folder"_s));
    // A pipe would block the read for ever.
    QCOMPARE(::mkfifo(QFile::encodeName(h.edi + u"/pipe.xml"_s).constData(), 0600), 0);
    h.start();
    h.pass();
    h.pass();
    QVERIFY(h.calls.isEmpty());
    QVERIFY(QFile::exists(outside + u"/real.xml"_s));
}

void TestEdiFolderWatcher::nestedFileIsArchivedIntoMirroredFolders()
{
    Harness h;
    ConsoleCapture console;
    put(h.edi + u"/2025/03/deep.xml"_s, "<deep/>");
    put(h.edi + u"/top.xml"_s, "<top/>");
    h.start();
    h.pass();
    QCOMPARE(h.sentNames(), (QStringList{u"deep.xml"_s, u"top.xml"_s})); // "/2025/…" sorts before "/top.xml"
    QCOMPARE(contentOf(h.bak + u"/2025/03/deep.xml"_s), QByteArray("<deep/>"));
    QCOMPARE(contentOf(h.bak + u"/top.xml"_s), QByteArray("<top/>"));
    QVERIFY(!QFile::exists(h.edi + u"/2025/03/deep.xml"_s));
    QVERIFY(console.lines.contains(u"[Edi] deep.xml (7b) sent → "_s + h.bak + u"/2025/03/deep.xml"_s));
}

void TestEdiFolderWatcher::takenNamesGetStampThenNumbers()
{
    Harness h;
    put(h.bak + u"/order.xml"_s, "older");
    h.start();
    const QStringList expected{u"order.20250301-140509.xml"_s, u"order.20250301-140509-1.xml"_s,
                               u"order.20250301-140509-2.xml"_s};
    for (int round = 0; round < 3; ++round) {
        const QByteArray content = "round " + QByteArray::number(round);
        put(h.edi + u"/order.xml"_s, content);
        h.pass();
        h.pass();
        QCOMPARE(contentOf(h.bak + u'/' + expected[round]), content);
    }
    QCOMPARE(contentOf(h.bak + u"/order.xml"_s), QByteArray("older"));
    QCOMPARE(h.calls.size(), 3);
}

void TestEdiFolderWatcher::bakFolderRemovedDuringBatchIsMadeAgain()
{
    Harness h;
    put(h.edi + u"/2025/a.xml"_s, "<a/>");
    put(h.edi + u"/2025/b.xml"_s, "<b/>");
    h.start();
    h.answer = [&](const Harness::Call &call) {
        // a.xml went to Bak/2025 already; someone clears the archive while b.xml is on its way.
        if (call.fileName == u"b.xml"_s)
            QDir(h.bak).removeRecursively();
        return EdiSendResult{true, false, u"ok"_s};
    };
    h.pass();
    QCOMPARE(h.sentNames(), (QStringList{u"a.xml"_s, u"b.xml"_s}));
    QVERIFY(h.errors.isEmpty());
    QCOMPARE(contentOf(h.bak + u"/2025/b.xml"_s), QByteArray("<b/>"));
    QVERIFY(!QFile::exists(h.edi + u"/2025/b.xml"_s));
}

void TestEdiFolderWatcher::withoutBakFolderSentOnceAndArchiveRetried()
{
    Harness h;
    ConsoleCapture console;
    const QString file = h.edi + u"/order.xml"_s;
    put(file, "<o/>");
    h.start(QString());
    h.pass();
    QCOMPARE(h.calls.size(), 1);
    QVERIFY(QFile::exists(file));
    const QString noBak = u"[Edi] no Bak folder configured for Shop EDI — order.xml stays in the EDI folder"_s;
    QVERIFY(console.lines.contains(u"[Edi] order.xml (4b) sent → NOT archived — still in the EDI folder; it will not "
                                   u"be sent again, the move is retried every 1 min"_s));
    QCOMPARE(h.watcher.lastResults().value().value(u"dev-1"_s).message, u"sent, archive failed"_s);

    h.pass(); // the minute has not passed
    QCOMPARE(console.lines.count(noBak), 1);

    for (int tries = 2; tries <= 21; ++tries) {
        h.advance(EdiFolderWatcher::archiveRetryPeriod);
        h.pass();
    }
    QCOMPARE(h.calls.size(), 1); // never sent again
    auto triesLine = [](int n) {
        return u"[Edi] order.xml is delivered but still not archived (try %1) — not sent again, next try in 1 min"_s.arg(n);
    };
    for (int n : {2, 3, 20})
        QVERIFY2(console.lines.contains(triesLine(n)), qPrintable(triesLine(n)));
    for (int n : {4, 19, 21})
        QVERIFY(!console.lines.contains(triesLine(n)));
    QCOMPARE(console.lines.count(noBak), 4); // the delivery, tries 2, 3 and 20

    // The user configures a Bak folder; the next try uses it.
    h.watcher.init({ediDevice(u"dev-1"_s, h.edi, h.bak)});
    h.advance(EdiFolderWatcher::archiveRetryPeriod);
    h.pass();
    QVERIFY(!QFile::exists(file));
    QCOMPARE(contentOf(h.bak + u"/order.xml"_s), QByteArray("<o/>"));
    QVERIFY(console.lines.contains(u"[Edi] order.xml archived on try 22 → "_s + h.bak + u"/order.xml"_s));
    QCOMPARE(h.watcher.lastResults().value().value(u"dev-1"_s).message, u"sent"_s);
    QCOMPARE(h.calls.size(), 1);
}

void TestEdiFolderWatcher::twelveRefusalsExhaustUntilEdited()
{
    Harness h;
    ConsoleCapture console;
    h.answer = [](const Harness::Call &) { return refuse(u"schema violation"_s); };
    const QString file = h.edi + u"/order.xml"_s;
    put(file, "<o/>");
    h.start();
    QVERIFY(!h.watcher.nextAttempt(file).has_value()); // never failed
    h.pass();
    QCOMPARE(h.calls.size(), 1);
    QVERIFY(h.watcher.nextAttempt(file) == (EdiNextAttempt{h.now().addSecs(60), false}));

    h.pass(); // not due yet
    QCOMPARE(h.calls.size(), 1);

    const QStringList delays{u"1 min"_s,  u"2 min"_s,     u"4 min"_s,     u"8 min"_s,     u"16 min"_s,    u"32 min"_s,
                             u"1 h 4 min"_s, u"2 h 8 min"_s, u"4 h 16 min"_s, u"8 h 32 min"_s, u"17 h 4 min"_s};
    for (int refusal = 2; refusal <= 12; ++refusal) {
        h.advance(EdiFolderWatcher::refusalDelay(refusal - 1));
        h.pass();
        QCOMPARE(h.calls.size(), refusal);
    }
    for (int refusal = 1; refusal <= 11; ++refusal) {
        const QString line = u"[Edi] order.xml REFUSED by the server (attempt %1 of 12, next in %2): schema violation"_s
                                 .arg(refusal)
                                 .arg(delays[refusal - 1]);
        QVERIFY2(console.lines.contains(line), qPrintable(line));
    }
    QVERIFY(console.lines.contains(u"[Edi] order.xml REFUSED by the server (12 of 12 attempts — not sent again by "
                                   u"itself; replace or edit it, or restart, to send it again): schema violation"_s));
    QVERIFY(h.watcher.nextAttempt(file) == (EdiNextAttempt{std::nullopt, true}));
    QCOMPARE(h.errors.size(), 12);
    QCOMPARE(h.errors.last().attempts, 12);

    h.advance(std::chrono::hours(24 * 30));
    h.pass();
    QCOMPARE(h.calls.size(), 12); // exhausted

    h.answer = {};
    append(file, "\n");
    h.pass();
    QVERIFY(console.lines.contains(u"[Edi] order.xml was replaced since it failed — sending it as a new file"_s));
    QVERIFY(!h.watcher.nextAttempt(file).has_value());
    QCOMPARE(h.calls.size(), 12); // settling
    h.answer = [](const Harness::Call &) { return refuse(u"still wrong"_s); };
    h.pass();
    QCOMPARE(h.calls.size(), 13);
    QVERIFY(console.lines.contains(u"[Edi] order.xml REFUSED by the server (attempt 1 of 12, next in 1 min): still wrong"_s));
    QCOMPARE(h.errors.last().attempts, 1);
}

void TestEdiFolderWatcher::refusalThenAcceptanceResolves()
{
    Harness h;
    // The owner's error table, as the home controller keeps it.
    QList<EdiError> stored;
    h.watcher.onError = [&stored](const EdiError &error) { stored.append(error); };
    h.watcher.onResolved = [&](const QString &serial, const QString &path) {
        h.resolved.append({serial, path});
        stored.removeIf([&](const EdiError &e) { return e.serial == serial && e.path == path; });
    };
    h.answer = [](const Harness::Call &) { return refuse(u"duplicate number"_s); };
    const QString file = h.edi + u"/in/order.xml"_s;
    put(file, "<o/>");
    put(h.edi + u"/other.xml"_s, "<p/>");
    h.start();
    h.pass();
    QCOMPARE(stored.size(), 2);
    const EdiError &first = stored.first();
    QCOMPARE(first.at, h.now());
    QCOMPARE(first.serial, u"dev-1"_s);
    QCOMPARE(first.deviceName, std::optional<QString>(u"Shop EDI"_s));
    QCOMPARE(first.file, u"order.xml"_s);
    QCOMPARE(first.path, file);
    QCOMPARE(first.attempts, 1);
    QCOMPARE(first.refused, true);
    QCOMPARE(first.message, u"duplicate number"_s);
    QCOMPARE(h.watcher.failingFiles(u"dev-1"_s), 2);

    h.answer = [](const Harness::Call &call) {
        return call.fileName == u"order.xml"_s ? EdiSendResult{true, false, u"ok"_s} : refuse(u"duplicate number"_s);
    };
    h.advance(EdiFolderWatcher::refusalDelay(1));
    h.pass();
    QCOMPARE(h.resolved, (QList<QPair<QString, QString>>{{u"dev-1"_s, file}}));
    QCOMPARE(stored.size(), 2); // order.xml's error went, other.xml's second one came
    QCOMPARE(stored[0].file, u"other.xml"_s);
    QCOMPARE(stored[1].file, u"other.xml"_s);
    QCOMPARE(h.watcher.failingFiles(u"dev-1"_s), 1);
    QVERIFY(QFile::exists(h.bak + u"/in/order.xml"_s));
}

void TestEdiFolderWatcher::undeliveredFileRetriedEveryMinuteQuietly()
{
    Harness h;
    ConsoleCapture console;
    h.answer = [](const Harness::Call &) { return undelivered(u"timeout"_s); };
    const QString file = h.edi + u"/order.xml"_s;
    put(file, "<o/>");
    h.start();
    h.pass();
    QCOMPARE(h.calls.size(), 1);
    QVERIFY(h.watcher.nextAttempt(file) == (EdiNextAttempt{h.now().addSecs(60), false}));
    QCOMPARE(h.watcher.progress().value()->quiet, false); // a new file: worth showing

    h.advance(59s);
    h.pass();
    QCOMPARE(h.calls.size(), 1);

    for (int attempt = 2; attempt <= 21; ++attempt) {
        h.advance(1min);
        h.pass();
        QCOMPARE(h.calls.size(), attempt);
        QCOMPARE(h.watcher.progress().value()->quiet, true); // only a retry: nothing to show
        const EdiBatchProgress &handled = h.published[h.published.size() - 2];
        QCOMPARE(handled.fileOk, std::optional<bool>(false));
        QCOMPARE(handled.fileMessage, std::optional<QString>(u"timeout"_s));
    }
    auto line = [](int n) { return u"[Edi] order.xml NOT sent (attempt %1, retry in 60s): timeout"_s.arg(n); };
    for (int n : {1, 2, 3, 20})
        QVERIFY2(console.lines.contains(line(n)), qPrintable(line(n)));
    for (int n : {4, 19, 21})
        QVERIFY(!console.lines.contains(line(n)));
    QCOMPARE(h.errors.size(), 21);
    QCOMPARE(h.errors.last().attempts, 21);
    QCOMPARE(h.errors.last().refused, false);
    QVERIFY(QFile::exists(file));
}

void TestEdiFolderWatcher::twoDevicesShareOneBatchInPathOrder()
{
    Harness h;
    const QString first = h.tmp.path() + u"/shop-b"_s;
    const QString second = h.tmp.path() + u"/shop-a"_s;
    put(first + u"/1.xml"_s, "<b/>");
    put(second + u"/2.xml"_s, "<a/>");
    h.watcher.init({ediDevice(u"dev-b"_s, first, h.bak + u"/b"_s), ediDevice(u"dev-a"_s, second, h.bak + u"/a"_s)});
    h.pass();
    QCOMPARE(h.sentNames(), (QStringList{u"2.xml"_s, u"1.xml"_s}));
    QCOMPARE(h.calls[0].serial, u"dev-a"_s);
    QCOMPARE(h.batchStarts, 1);
    QCOMPARE(h.published.size(), 4);
    QVERIFY(h.published[0] == (EdiBatchProgress{2, 0, 0, false, false, std::nullopt, std::nullopt, std::nullopt}));
    QVERIFY(h.published[1] == (EdiBatchProgress{2, 1, 0, false, false, u"2.xml"_s, true, std::nullopt}));
    QVERIFY(h.published[3] == (EdiBatchProgress{2, 2, 0, true, false, std::nullopt, std::nullopt, std::nullopt}));
    QCOMPARE(h.watcher.lastResults().value().keys(), (QStringList{u"dev-a"_s, u"dev-b"_s}));
    QVERIFY(!h.watcher.batchOpen());
}

void TestEdiFolderWatcher::pacing_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("paceMs");
    QTest::addColumn<bool>("paced");
    QTest::newRow("100 files are paced") << 100 << 30 << true;
    QTest::newRow("150 files are not") << 150 << 2000 << false;
}

void TestEdiFolderWatcher::pacing()
{
    QFETCH(int, files);
    QFETCH(int, paceMs);
    QFETCH(bool, paced);
    Harness h;
    h.watcher.setTimings(1h, std::chrono::milliseconds(paceMs));
    for (int i = 0; i < files; ++i)
        put(h.edi + u"/f%1.xml"_s.arg(i, 3, 10, QLatin1Char('0')), "<f/>");
    h.start();
    h.pass();
    QCOMPARE(h.calls.size(), files);
    qint64 shortest = std::numeric_limits<qint64>::max();
    qint64 longest = 0;
    for (int i = 1; i < files; ++i) {
        const qint64 gap = h.calls[i].atMs - h.calls[i - 1].atMs;
        shortest = std::min(shortest, gap);
        longest = std::max(longest, gap);
    }
    if (paced) {
        // Each file's turn (read, then send) lasts at least the pace, so the sends of the batch
        // span at least all turns but the first; a single gap may be shorter when the previous
        // file took longer to read than the next on a busy machine.
        const qint64 span = h.calls.last().atMs - h.calls.first().atMs;
        QVERIFY2(span >= qint64(files - 2) * paceMs,
                 qPrintable(u"%1 files sent within %2 ms (shortest gap %3 ms)"_s.arg(files).arg(span).arg(shortest)));
    } else {
        QVERIFY2(longest < paceMs, qPrintable(u"longest gap %1 ms"_s.arg(longest)));
    }
}

void TestEdiFolderWatcher::disconnectedServerWaitingLineOnce()
{
    Harness h;
    ConsoleCapture console;
    h.connected = false;
    const QString file = h.edi + u"/order.xml"_s;
    const QString waiting = u"[Edi] order.xml is ready but the server is not connected — waiting"_s;
    put(file, "<o/>");
    h.start();
    for (int i = 0; i < 3; ++i)
        h.pass();
    QCOMPARE(console.lines.count(waiting), 1);
    QVERIFY(h.calls.isEmpty());

    QVERIFY(QFile::rename(file, h.tmp.path() + u"/away.xml"_s));
    h.pass();
    QVERIFY(QFile::rename(h.tmp.path() + u"/away.xml"_s, file));
    for (int i = 0; i < 3; ++i)
        h.pass();
    QCOMPARE(console.lines.count(waiting), 2);

    h.connected = true;
    h.pass();
    QCOMPARE(h.sentNames(), QStringList{u"order.xml"_s});
}

void TestEdiFolderWatcher::retryNowSendsFailingFileAtOnce()
{
    Harness h;
    h.answer = [](const Harness::Call &) { return refuse(u"closed period"_s); };
    const QString file = h.edi + u"/order.xml"_s;
    put(file, "<o/>");
    h.start();
    h.pass();
    QCOMPARE(h.watcher.failingFiles(u"dev-1"_s), 1);
    QCOMPARE(h.watcher.failingFiles(u"unknown"_s), 0);

    h.answer = {};
    QCoro::waitFor(h.watcher.retryNow(u"dev-1"_s));
    QCOMPARE(h.calls.size(), 2);
    QCOMPARE(h.watcher.failingFiles(u"dev-1"_s), 0);
    QVERIFY(QFile::exists(h.bak + u"/order.xml"_s));
    QCOMPARE(h.resolved.size(), 1);
}

void TestEdiFolderWatcher::folderNotificationForgetsFailure_data()
{
    QTest::addColumn<bool>("replace");
    QTest::newRow("deleted") << false;
    QTest::newRow("replaced by a move") << true;
}

void TestEdiFolderWatcher::folderNotificationForgetsFailure()
{
    QFETCH(bool, replace);
    Harness h;
    ConsoleCapture console;
    h.answer = [](const Harness::Call &) { return refuse(u"bad"_s); };
    const QString file = h.edi + u"/order.xml"_s;
    put(file, "<o/>");
    h.start();
    h.pass();
    QVERIFY(h.watcher.nextAttempt(file).has_value());
    // The subscription is made off the loop: changes count from its first listing on.
    QTRY_VERIFY(h.watcher.notifications.listening(u"dev-1"_s));

    // No pass runs from here on: only the folder's notification can clear the failure.
    if (replace) {
        put(h.edi + u"/order.xml.part"_s, "<o2/>");
        QVERIFY(::rename(QFile::encodeName(h.edi + u"/order.xml.part"_s).constData(),
                         QFile::encodeName(file).constData())
                == 0);
    } else {
        QVERIFY(QFile::remove(file));
    }
    QTRY_VERIFY(console.lines.contains(u"[Edi] order.xml was replaced since it failed — sending it as a new file"_s));
    QVERIFY(!h.watcher.nextAttempt(file).has_value());
    QCOMPARE(h.calls.size(), 1);
}

void TestEdiFolderWatcher::bakFolderInsideEdiFolderIsNotWalked()
{
    Harness h;
    const QString inner = h.edi + u"/Bak"_s;
    put(h.edi + u"/order.xml"_s, "<o/>");
    h.start(inner);
    h.pass();
    QVERIFY(QFile::exists(inner + u"/order.xml"_s));
    h.pass();
    h.pass();
    QCOMPARE(h.calls.size(), 1);
}

void TestEdiFolderWatcher::bakFolderEqualToEdiFolderIsRefused()
{
    Harness h;
    ConsoleCapture console;
    const QString file = h.edi + u"/order.xml"_s;
    put(file, "<o/>");
    h.start(h.edi + u"/"_s);
    h.pass();
    h.pass();
    h.pass();
    QCOMPARE(h.calls.size(), 1);
    QCOMPARE(QDir(h.edi).entryList(QDir::Files), QStringList{u"order.xml"_s});
    QVERIFY(console.lines.contains(u"[Edi] could not archive order.xml to "_s + h.edi
                                   + u": the Bak folder lies where the EDI folder is watched"_s));
}

void TestEdiFolderWatcher::archiveAcrossVolumes()
{
    Harness h;
    struct stat here, there;
    if (::stat(QFile::encodeName(h.tmp.path()).constData(), &here) != 0 || ::stat("/dev/shm", &there) != 0
        || here.st_dev == there.st_dev)
        QSKIP("no second file system to archive into");
    QTemporaryDir otherVolume(u"/dev/shm/edi-bak-XXXXXX"_s);
    QVERIFY(otherVolume.isValid());
    const QString file = h.edi + u"/sub/order.xml"_s;
    const QByteArray content(300000, 'x');
    put(file, content);
    const QDateTime modified = QFileInfo(file).lastModified();
    h.start(otherVolume.path());
    h.pass();
    QCOMPARE(h.calls.size(), 1);
    const QString target = otherVolume.path() + u"/sub/order.xml"_s;
    QCOMPARE(contentOf(target), content);
    QCOMPARE(QFileInfo(target).lastModified(), modified);
    QVERIFY(!QFile::exists(file));
    QCOMPARE(QDir(otherVolume.path() + u"/sub"_s).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{u"order.xml"_s});
}

void TestEdiFolderWatcher::fileChangedDuringSendStaysAndIsSentAgain()
{
    Harness h;
    ConsoleCapture console;
    const QString file = h.edi + u"/order.xml"_s;
    put(file, "<o>");
    h.answer = [&](const Harness::Call &call) {
        if (h.calls.size() == 1)
            append(file, "</o>"); // the business software writes the rest while the service answers
        return EdiSendResult{true, false, call.fileName};
    };
    h.start();
    h.pass();
    QCOMPARE(h.calls.size(), 1);
    QCOMPARE(contentOf(file), QByteArray("<o></o>"));
    QVERIFY(console.lines.contains(u"[Edi] order.xml (3b) sent → NOT archived — it changed while it was being sent; "
                                   u"it is sent again once it settles"_s));
    h.pass(); // settles
    QCOMPARE(h.calls.size(), 1);
    h.pass();
    QCOMPARE(h.calls.size(), 2);
    QCOMPARE(h.calls[1].bytes, QByteArray("<o></o>"));
    QCOMPARE(contentOf(h.bak + u"/order.xml"_s), QByteArray("<o></o>"));
}

void TestEdiFolderWatcher::watcherGoneDuringSendStillArchives_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("disposed") << false;
    QTest::newRow("destroyed") << true;
}

void TestEdiFolderWatcher::watcherGoneDuringSendStillArchives()
{
    QFETCH(bool, destroy);
    QTemporaryDir tmp;
    const QString edi = tmp.path() + u"/EDI"_s;
    const QString bak = tmp.path() + u"/Bak"_s;
    put(edi + u"/a.xml"_s, "<a/>");
    put(edi + u"/b.xml"_s, "<b/>");

    QPointer<EdiFolderWatcher> watcher = new EdiFolderWatcher;
    watcher->setTimings(1h, 0ms);
    QTimer answer; // the service's answer arrives when the test restarts this
    answer.setSingleShot(true);
    answer.start(1h);
    QStringList sent;
    watcher->send = [&](const DeviceRecord &, const QString &name, const QByteArray &) -> QCoro::Task<EdiSendResult> {
        sent.append(name);
        co_await answer;
        co_return EdiSendResult{true, false, u"ok"_s};
    };
    watcher->isConnected = [] { return true; };
    watcher->init({ediDevice(u"dev-1"_s, edi, bak)});
    auto pass = watcher->refresh(); // sends a.xml and waits for the answer
    QTRY_COMPARE(sent, QStringList{u"a.xml"_s});
    QVERIFY(watcher->passRunning());
    QVERIFY(watcher->batchOpen());

    if (destroy)
        delete watcher;
    else
        watcher->disposeAll();
    answer.start(0);
    QTRY_VERIFY(pass.isReady());
    QCOMPARE(contentOf(bak + u"/a.xml"_s), QByteArray("<a/>")); // accepted, so archived
    QVERIFY(!QFile::exists(edi + u"/a.xml"_s));
    QCOMPARE(sent, QStringList{u"a.xml"_s}); // the pass ended there
    QVERIFY(QFile::exists(edi + u"/b.xml"_s));
    if (watcher) {
        QVERIFY(!watcher->passRunning());
        QVERIFY(!watcher->batchOpen());
        delete watcher;
    }
}

void TestEdiFolderWatcher::throwingCallbacksDoNotStopThePass()
{
    Harness h;
    ConsoleCapture console;
    h.watcher.onBatchStart = []() -> QCoro::Task<void> {
        throw std::runtime_error("popup did not start");
        co_return;
    };
    h.watcher.onError = [](const EdiError &) { throw std::runtime_error("disk full"); };
    h.watcher.send = [](const DeviceRecord &, const QString &name, const QByteArray &) -> QCoro::Task<EdiSendResult> {
        if (name == u"a.xml"_s)
            throw std::runtime_error("socket gone");
        co_return EdiSendResult{true, false, u"ok"_s};
    };
    put(h.edi + u"/a.xml"_s, "<a/>");
    put(h.edi + u"/b.xml"_s, "<b/>");
    h.start();
    h.pass();
    QVERIFY(console.lines.contains(u"[Edi] a.xml NOT sent (attempt 1, retry in 60s): socket gone"_s));
    QVERIFY(QFile::exists(h.bak + u"/b.xml"_s));
    QVERIFY(QFile::exists(h.edi + u"/a.xml"_s));
    QCOMPARE(h.watcher.progress().value()->failed, 1);
    QCOMPARE(h.watcher.progress().value()->ok, 1);
}

void TestEdiFolderWatcher::passErrorReachesOnlyItsCaller()
{
    Harness h;
    put(h.edi + u"/a.xml"_s, "<a/>");
    h.start();
    bool fail = true;
    h.watcher.isConnected = [&fail] {
        if (fail)
            throw std::runtime_error("link state unknown");
        return true;
    };
    QString caught;
    QCoro::waitFor(catchRuntimeError(h.watcher.refresh(), &caught));
    QCOMPARE(caught, u"link state unknown"_s);
    QVERIFY(!h.watcher.passRunning());
    fail = false;
    h.pass();
    QCOMPARE(h.sentNames(), QStringList{u"a.xml"_s});
}

void TestEdiFolderWatcher::removeDeviceDropsItsResult()
{
    Harness h;
    const QString other = h.tmp.path() + u"/EDI2"_s;
    put(h.edi + u"/a.xml"_s, "<a/>");
    put(other + u"/b.xml"_s, "<b/>");
    h.watcher.init({ediDevice(u"dev-1"_s, h.edi, h.bak), ediDevice(u"dev-2"_s, other, h.bak + u"/2"_s)});
    h.pass();
    QCOMPARE(h.watcher.lastResults().value().size(), 2);
    QSignalSpy changed(&h.watcher.lastResults(), &ObservableBase::changed);
    h.watcher.removeDevice(u"dev-1"_s);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(h.watcher.lastResults().value().keys(), QStringList{u"dev-2"_s});
    h.watcher.removeDevice(u"dev-1"_s);
    QCOMPARE(changed.size(), 1);

    put(h.edi + u"/c.xml"_s, "<c/>");
    h.pass();
    h.pass();
    QCOMPARE(h.calls.size(), 2); // its folder is no longer walked
}

void TestEdiFolderWatcher::heldWalkLeavesTheLoopRunning()
{
    HoldingFileSystem fileSystem;
    ScopedSeam<FileSystemOps::FileSystem> seam(&fileSystem);
    Harness h;
    const QString file = h.edi + u"/order.xml"_s;
    put(file, "<o/>");
    h.start(); // seen once
    fileSystem.hold(h.edi);
    auto first = h.watcher.refresh();
    auto second = h.watcher.refresh(); // queued behind the held one
    QTRY_COMPARE(fileSystem.timesHeld(), 1);

    // The share does not answer, yet the loop goes on: timers fire, the watcher's own ticks too
    // (and add no pass while one runs).
    h.watcher.setTimings(5ms, 0ms);
    QTimer timer;
    timer.setSingleShot(true);
    QSignalSpy fired(&timer, &QTimer::timeout);
    timer.start(50ms);
    QVERIFY(fired.wait(5000));
    h.watcher.setTimings(1h, 0ms);
    QVERIFY(h.watcher.passRunning());
    QVERIFY(!first.isReady());
    QVERIFY(h.calls.isEmpty());

    fileSystem.release();
    QTRY_VERIFY(first.isReady() && second.isReady());
    QCOMPARE(h.sentNames(), QStringList{u"order.xml"_s}); // sent once, by the held pass
    QCOMPARE(contentOf(h.bak + u"/order.xml"_s), QByteArray("<o/>"));
    QVERIFY(!QFile::exists(file));
    h.pass();
    QCOMPARE(h.calls.size(), 1);
    QVERIFY(h.watcher.ledger.isEmpty()); // nothing of the file is left behind
}

void TestEdiFolderWatcher::heldMovesHoldTheBatchBackNotTheLoop()
{
    HoldingFileSystem fileSystem;
    ScopedSeam<FileSystemOps::FileSystem> seam(&fileSystem);
    Harness h;
    const int count = EdiBatchPipeline::maxUnsettled + 8;
    QStringList names;
    for (int i = 0; i < count; ++i) {
        names.append(u"f%1.xml"_s.arg(i, 2, 10, QLatin1Char('0')));
        put(h.edi + u'/' + names.last(), "<f/>");
    }
    h.start();
    fileSystem.holdMoves(); // the Bak folder's share stops answering
    const auto letGo = qScopeGuard([&] { fileSystem.release(); });
    auto pass = h.watcher.refresh();
    QTRY_VERIFY(!h.calls.isEmpty());

    QTimer timer;
    timer.setSingleShot(true);
    QSignalSpy fired(&timer, &QTimer::timeout);
    timer.start(50ms);
    QVERIFY(fired.wait(5000));
    QVERIFY(!pass.isReady());
    // Files the service took wait for their move; the batch sends no more than it may leave unmoved.
    QVERIFY2(h.calls.size() <= EdiBatchPipeline::maxUnsettled, qPrintable(QString::number(h.calls.size())));
    QCOMPARE(contentOf(h.bak + u"/f00.xml"_s), QByteArray());

    fileSystem.release();
    QTRY_VERIFY(pass.isReady());
    QCOMPARE(h.sentNames(), names); // each once, in order
    QStringList shown;
    for (const EdiBatchProgress &progress : std::as_const(h.published))
        if (progress.file && progress.fileOk == true)
            shown.append(*progress.file);
    QCOMPARE(shown, names);
    QCOMPARE(QDir(h.bak).entryList(QDir::Files), names);
    QVERIFY(QDir(h.edi).entryList(QDir::Files).isEmpty());
    h.pass();
    QCOMPARE(h.calls.size(), count);
}

void TestEdiFolderWatcher::fileReplacedDuringItsBatchIsNotRead_data()
{
    QTest::addColumn<bool>("pipe");
    QTest::newRow("FIFO") << true;
    QTest::newRow("link to /dev/zero") << false;
}

void TestEdiFolderWatcher::fileReplacedDuringItsBatchIsNotRead()
{
    QFETCH(bool, pipe);
    Harness h;
    const QString second = h.edi + u"/b.xml"_s;
    put(h.edi + u"/a.xml"_s, "<a/>");
    put(second, "<b/>");
    h.start();
    h.watcher.onBatchStart = [&]() -> QCoro::Task<void> {
        // b.xml is replaced between the walk that found it settled and its read.
        QFile::remove(second);
        if (pipe)
            ::mkfifo(QFile::encodeName(second).constData(), 0600);
        else
            QFile::link(u"/dev/zero"_s, second);
        co_return;
    };
    // Should the read block on the FIFO, a writer comes after a while to free it, and the test fails.
    std::atomic<bool> passOver{false};
    std::atomic<bool> rescued{false};
    std::thread rescue([&] {
        for (int i = 0; i < 100 && !passOver; ++i)
            std::this_thread::sleep_for(50ms);
        if (!passOver && pipe) {
            rescued = true;
            const int fd = ::open(QFile::encodeName(second).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    });
    h.pass();
    passOver = true;
    rescue.join();
    QVERIFY(!rescued);
    QCOMPARE(h.sentNames(), QStringList{u"a.xml"_s});
    QCOMPARE(h.errors.size(), 1);
    QCOMPARE(h.errors[0].file, u"b.xml"_s);
    QVERIFY2(h.errors[0].message.startsWith(u"could not read it: "_s), qPrintable(h.errors[0].message));
    h.advance(EdiFolderWatcher::retryDelay);
    h.pass();
    QCOMPARE(h.calls.size(), 1);
}

void TestEdiFolderWatcher::bakFolderReachedThroughAnotherPath_data()
{
    QTest::addColumn<bool>("inside");
    // The EDI folder is given through a link; the Bak folder by its real path.
    QTest::newRow("Bak folder inside the EDI folder") << true;
    QTest::newRow("Bak folder is the EDI folder") << false;
}

void TestEdiFolderWatcher::bakFolderReachedThroughAnotherPath()
{
    QFETCH(bool, inside);
    Harness h;
    ConsoleCapture console;
    const QString viaLink = h.tmp.path() + u"/EDI-link"_s;
    QVERIFY(QFile::link(h.edi, viaLink));
    const QString bak = inside ? h.edi + u"/bak"_s : h.edi;
    put(h.edi + u"/order.xml"_s, "<o/>");
    h.watcher.init({ediDevice(u"dev-1"_s, viaLink, bak)});
    for (int i = 0; i < 4; ++i) {
        h.pass();
        h.advance(EdiFolderWatcher::archiveRetryPeriod);
    }
    QCOMPARE(h.calls.size(), 1);
    if (inside) {
        QCOMPARE(contentOf(bak + u"/order.xml"_s), QByteArray("<o/>"));
        QVERIFY(!QFileInfo::exists(bak + u"/bak"_s));
        QCOMPARE(QDir(h.edi).entryList(QDir::Files), QStringList());
    } else {
        QCOMPARE(QDir(h.edi).entryList(QDir::Files), QStringList{u"order.xml"_s});
        QVERIFY(console.lines.contains(u"[Edi] could not archive order.xml to "_s + h.edi
                                       + u": the Bak folder lies where the EDI folder is watched"_s));
    }
}

void TestEdiFolderWatcher::tooLargeFileStaysWithOneError()
{
    Harness h;
    ConsoleCapture console;
    const QString big = h.edi + u"/big.xml"_s;
    {
        QFile file(big);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(EdiFolderWatcher::maxFileSize + 1)); // sparse: takes no room
    }
    put(h.edi + u"/small.xml"_s, "<s/>");
    const QDateTime modified = QFileInfo(big).lastModified();
    h.start();
    for (int i = 0; i < 4; ++i) {
        h.pass();
        h.advance(EdiFolderWatcher::retryDelay * 2);
    }
    QCOMPARE(h.sentNames(), QStringList{u"small.xml"_s});
    QCOMPARE(h.errors.size(), 1);
    QCOMPARE(h.errors[0].file, u"big.xml"_s);
    QCOMPARE(h.errors[0].message, u"too large to send: 33554433 bytes, at most 33554432 bytes are sent"_s);
    QCOMPARE(console.lines.filter(u"big.xml"_s),
             QStringList{u"[Edi] big.xml NOT sent, it stays in the EDI folder until it changes: too large to send: "
                         u"33554433 bytes, at most 33554432 bytes are sent"_s});
    QCOMPARE(QFileInfo(big).size(), EdiFolderWatcher::maxFileSize + 1);
    QCOMPARE(QFileInfo(big).lastModified(), modified);
    QVERIFY(h.watcher.nextAttempt(big) == (EdiNextAttempt{std::nullopt, true}));

    // Cut down below the limit it is a new file and goes.
    {
        QFile file(big);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(1000));
    }
    h.pass();
    h.pass();
    QCOMPARE(h.sentNames(), (QStringList{u"small.xml"_s, u"big.xml"_s}));
    QCOMPARE(h.calls[1].bytes.size(), 1000);
}

void TestEdiFolderWatcher::leftoverCopiesAreRemovedAtStart()
{
    Harness h;
    const QString own = h.bak + u"/2025/"_s + EdiArchiver::partialName(u"order.xml"_s);
    QCOMPARE(own, h.bak + u"/2025/.order.xml.qm-copy.partial"_s);
    put(own, "<o");
    const QStringList users{h.bak + u"/2025/.order.xml.partial"_s, h.bak + u"/notes.partial"_s,
                            h.bak + u"/.qm-copy.partial"_s, h.edi + u"/.order.xml.qm-copy.partial"_s};
    for (const QString &path : users)
        put(path, "mine");
    h.start();
    QVERIFY(!QFile::exists(own));
    for (const QString &path : users)
        QVERIFY2(QFile::exists(path), qPrintable(path));
}

void TestEdiFolderWatcher::unlistedFolderKeepsWhatWasKnown_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("unlisted"); // relative to the EDI folder
    QTest::newRow("refused, its folder drops") << true << u"/in"_s;
    QTest::newRow("refused, the EDI folder drops") << true << QString();
    QTest::newRow("delivered but not archived, its folder drops") << false << u"/in"_s;
}

void TestEdiFolderWatcher::unlistedFolderKeepsWhatWasKnown()
{
    QFETCH(bool, refused);
    QFETCH(QString, unlisted);
    HoldingFileSystem fileSystem;
    ScopedSeam<FileSystemOps::FileSystem> seam(&fileSystem);
    Harness h;
    const QString file = h.edi + u"/in/order.xml"_s;
    put(file, "<o/>");
    if (refused)
        h.answer = [](const Harness::Call &) { return refuse(u"closed period"_s); };
    h.start(refused ? h.bak : QString());
    h.pass();
    QCOMPARE(h.calls.size(), 1);
    const std::optional<EdiNextAttempt> before = h.watcher.nextAttempt(file);

    fileSystem.setFailing({h.edi + unlisted});
    h.pass();
    fileSystem.setFailing({});
    for (int i = 0; i < 3; ++i)
        h.pass(); // within the back-off, or after a delivery: nothing goes
    QCOMPARE(h.calls.size(), 1);
    QVERIFY(h.watcher.nextAttempt(file) == before);
    if (refused) {
        h.advance(EdiFolderWatcher::refusalDelay(1));
        h.pass();
        QCOMPARE(h.calls.size(), 2);
        QCOMPARE(h.errors.last().attempts, 2); // the back-off goes on from where it was
    }
}

namespace {
// One run of a bridge's watcher, keeping its delivered files in the store as the bridge's does.
// The service accepts every file.
struct StoredRun
{
    std::unique_ptr<EdiFolderWatcher> watcher = std::make_unique<EdiFolderWatcher>(DatabaseService(u"shop.example"_s));
    QStringList sent;

    explicit StoredRun(const DeviceRecord &device)
    {
        watcher->setTimings(1h, 0ms);
        watcher->send = [this](const DeviceRecord &, const QString &name,
                               const QByteArray &) -> QCoro::Task<EdiSendResult> {
            sent.append(name);
            co_return EdiSendResult{true, false, u"stored"_s};
        };
        watcher->isConnected = [] { return true; };
        watcher->init({device});
        QTRY_VERIFY(!watcher->passRunning());
    }
    void pass() { QCoro::waitFor(watcher->refresh()); }
};
} // namespace

void TestEdiFolderWatcher::deliveredUnarchivedSurvivesRestart_data()
{
    QTest::addColumn<QString>("bakKind");
    QTest::addColumn<bool>("bakUsableAfterRestart");
    QTest::newRow("no Bak folder") << "none" << false;
    QTest::newRow("Bak is a regular file") << "file" << false;
    QTest::newRow("Bak is a link back to the EDI folder") << "link to EDI" << false;
    QTest::newRow("Bak usable again after the restart") << "file" << true;
}

void TestEdiFolderWatcher::deliveredUnarchivedSurvivesRestart()
{
    QFETCH(QString, bakKind);
    QFETCH(bool, bakUsableAfterRestart);
    TempEnvironment env; // the store's documents folder
    const auto closeStore = qScopeGuard([] { DatabaseService::closeSharedConnection(); });
    const QString edi = env.root() + u"/EDI"_s;
    const QString bak = env.root() + u"/Bak"_s;
    const QString file = edi + u"/order.xml"_s;
    put(file, "<o/>");
    if (bakKind == u"file")
        put(bak, "not a folder");
    else if (bakKind == u"link to EDI")
        QVERIFY(QFile::link(edi, bak));
    const DeviceRecord device = ediDevice(u"dev-1"_s, edi, bakKind == u"none" ? QString() : bak);
    const DatabaseService store;
    ConsoleCapture console;

    {
        StoredRun first(device);
        first.pass();
        QCOMPARE(first.sent, QStringList{u"order.xml"_s});
        QVERIFY(QFile::exists(file));
        QCOMPARE(store.loadEdiDelivered(u"dev-1"_s).size(), 1);
    }
    if (bakUsableAfterRestart)
        QVERIFY(QFile::remove(bak));

    // A restart: a new watcher on the same store.
    StoredRun second(device);
    for (int i = 0; i < 3; ++i)
        second.pass();
    QCOMPARE(second.sent, QStringList()); // delivered before the restart: not sent again
    if (bakUsableAfterRestart) {
        QVERIFY(!QFile::exists(file));
        QCOMPARE(contentOf(bak + u"/order.xml"_s), QByteArray("<o/>"));
        QVERIFY(store.loadEdiDelivered(u"dev-1"_s).isEmpty());
        return;
    }
    QVERIFY(QFile::exists(file));
    QVERIFY2(console.lines.contains(u"[Edi] order.xml is delivered but still not archived (try 2) — not sent again, "
                                    u"next try in 1 min"_s),
             qPrintable(console.lines.join(u'\n')));

    // Edited, it is a new document: sent once more, and remembered again.
    append(file, "<more/>");
    second.pass();
    second.pass();
    QCOMPARE(second.sent, QStringList{u"order.xml"_s});
    const QList<DatabaseService::EdiDelivered> rows = store.loadEdiDelivered(u"dev-1"_s);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().size, 11);
    second.watcher.reset();

    StoredRun third(device);
    third.pass();
    QCOMPARE(third.sent, QStringList());

    // Once it is gone from the folder, its record goes too.
    QVERIFY(QFile::remove(file));
    third.pass();
    QVERIFY(store.loadEdiDelivered(u"dev-1"_s).isEmpty());
}

void TestEdiFolderWatcher::settleBeforeQuitWaitsForAnswersOnTheirWay_data()
{
    QTest::addColumn<bool>("sending");    // a file is on its way when the settle begins
    QTest::addColumn<bool>("answerInTime");
    QTest::newRow("nothing on its way") << false << true;
    QTest::newRow("the answer comes in time") << true << true;
    QTest::newRow("no answer within the limit") << true << false;
}

void TestEdiFolderWatcher::settleBeforeQuitWaitsForAnswersOnTheirWay()
{
    QFETCH(bool, sending);
    QFETCH(bool, answerInTime);
    Harness h;
    put(h.edi + u"/a.xml"_s, "<a/>");
    put(h.edi + u"/b.xml"_s, "<b/>");
    QTimer answer; // the service's answer to a.xml arrives when this fires
    answer.setSingleShot(true);
    h.watcher.send = [&](const DeviceRecord &, const QString &name, const QByteArray &) -> QCoro::Task<EdiSendResult> {
        h.calls.append(Harness::Call{u"dev-1"_s, name, {}, 0});
        if (!answer.isActive())
            answer.start(1h);
        co_await answer;
        co_return EdiSendResult{true, false, u"stored"_s};
    };
    h.start();
    std::optional<QCoro::Task<void>> pass;
    if (sending) {
        pass = h.watcher.refresh();
        QTRY_COMPARE(h.sentNames(), QStringList{u"a.xml"_s});
        QCOMPARE(h.watcher.unsettledSends(), 1);
    }

    auto settling = h.watcher.settleBeforeQuit(answerInTime ? 1h : 50ms);
    if (sending && answerInTime) {
        QVERIFY(!settling.isReady());
        answer.start(0);
    }
    QTRY_VERIFY(settling.isReady());
    QCOMPARE(QCoro::waitFor(std::move(settling)), answerInTime);
    if (sending && answerInTime) {
        // The accepted file is in the Bak folder before the bridge may end.
        QVERIFY(!QFile::exists(h.edi + u"/a.xml"_s));
        QCOMPARE(contentOf(h.bak + u"/a.xml"_s), QByteArray("<a/>"));
        QCOMPARE(h.watcher.unsettledSends(), 0);
    } else if (sending) {
        QCOMPARE(h.watcher.unsettledSends(), 1);
        answer.start(0); // the test ends the pass
    }
    if (pass)
        QCoro::waitFor(std::move(*pass));
    // Nothing further goes out, whatever asks for a pass.
    h.pass();
    QCoro::waitFor(h.watcher.retryNow(u"dev-1"_s));
    QCOMPARE(h.sentNames(), sending ? QStringList{u"a.xml"_s} : QStringList());
    QVERIFY(QFile::exists(h.edi + u"/b.xml"_s));
}

QTEST_GUILESS_MAIN(TestEdiFolderWatcher)
#include "tst_edifolderwatcher.moc"
