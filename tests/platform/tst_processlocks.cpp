// Who holds a lock file: the system's lock on it, and the test of a recorded id, with real
// processes where they matter.

#include "TempEnvironment.h"
#include "platform/OwnerLock.h"
#include "platform/linux/LinuxProcessProbe.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void put(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}
} // namespace

class TestProcessLocks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void programName_data();
    void programName();
    void probeTellsThisProgramFromOthers();
    void oneOwnerAtATime();
    void anOwnerThatEndsLetsGo();
    void fifoInPlaceOfTheLockDoesNotBlock();
    void liveOwner_data();
    void liveOwner();

private:
    QList<QProcess *> children;
};

void TestProcessLocks::cleanup()
{
    for (QProcess *child : children) {
        child->kill();
        child->waitForFinished();
        delete child;
    }
    children.clear();
}

void TestProcessLocks::programName_data()
{
    QTest::addColumn<QByteArray>("link");
    QTest::addColumn<QString>("name");
    QTest::newRow("installed") << QByteArray("/usr/bin/quillmarsh") << u"quillmarsh"_s;
    QTest::newRow("replaced by an update since it started")
        << QByteArray("/opt/quillmarsh/quillmarsh (deleted)") << u"quillmarsh"_s;
    QTest::newRow("blank in the name") << QByteArray("/opt/my app/bridge x") << u"bridge x"_s;
    QTest::newRow("unreadable") << QByteArray() << QString();
}

void TestProcessLocks::programName()
{
    QFETCH(QByteArray, link);
    QFETCH(QString, name);
    QCOMPARE(LinuxProcessProbe::programName(link), name);
}

void TestProcessLocks::probeTellsThisProgramFromOthers()
{
    const qint64 own = QCoreApplication::applicationPid();
    auto *sleeper = new QProcess;
    children.append(sleeper);
    sleeper->start(u"sleep"_s, {u"60"_s});
    QVERIFY(sleeper->waitForStarted());
    QProcess gone;
    gone.start(u"true"_s, {});
    QVERIFY(gone.waitForFinished());

    const LinuxProcessProbe probe;
    QVERIFY(probe.runsThisProgram(own));
    // Another program with a live id: it exists, but it is not this program.
    QVERIFY(probe.isRunning(sleeper->processId()));
    QVERIFY(!probe.runsThisProgram(sleeper->processId()));
    QVERIFY(!probe.runsThisProgram(gone.processId()));
    QVERIFY(!probe.runsThisProgram(0));
    // Named as the program, the sleeper is one of its processes, wherever it was started from.
    const LinuxProcessProbe sleeps(u"/some/other/place/sleep"_s);
    QVERIFY(sleeps.runsThisProgram(sleeper->processId()));
    QVERIFY(!sleeps.runsThisProgram(own));
}

void TestProcessLocks::oneOwnerAtATime()
{
    TempEnvironment env;
    const QString path = env.supportDir() + u"/sub/owner.lock"_s;
    OwnerLock first(path, "4242\n");
    QVERIFY(first.take());
    QVERIFY(first.owned());
    QVERIFY(first.take()); // already its own
    QCOMPARE(readAll(path), QByteArray("4242\n"));

    OwnerLock second(path, "99");
    QVERIFY(!second.take());
    QVERIFY(!second.owned());
    QCOMPARE(readAll(path), QByteArray("4242\n"));

    first.release();
    QVERIFY(!QFile::exists(path));
    QVERIFY(second.take());
    // The shorter id replaces the longer one whole.
    QCOMPARE(readAll(path), QByteArray("99"));
    QVERIFY(!first.take());
}

void TestProcessLocks::anOwnerThatEndsLetsGo()
{
    TempEnvironment env;
    const QString path = env.supportDir() + u"/owner.lock"_s;
    put(path, "1234");
    // Another process holds the file with the same kind of system lock, and is then killed.
    auto *holder = new QProcess;
    children.append(holder);
    // --close: the lock stays with flock itself, not with the command it runs.
    holder->start(u"flock"_s, {u"--close"_s, path, u"sleep"_s, u"60"_s});
    QVERIFY(holder->waitForStarted());
    // Looked at by taking and letting go at once; the holder waits its turn if it comes second.
    QTRY_VERIFY([&path] {
        OwnerLock look(path, "look");
        return !look.take();
    }());
    OwnerLock lock(path, "5678");
    QVERIFY(!lock.take());
    ::kill(pid_t(holder->processId()), SIGKILL);
    QVERIFY(holder->waitForFinished());
    // flock's child shares the locked file until it has closed it on its way to sleep, which on a
    // busy machine may come after flock itself is gone.
    QTRY_VERIFY(lock.take());
    QCOMPARE(readAll(path), QByteArray("5678"));
}

void TestProcessLocks::fifoInPlaceOfTheLockDoesNotBlock()
{
    TempEnvironment env;
    const QString path = env.supportDir() + u"/owner.lock"_s;
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QCOMPARE(OwnerLock::recordedOwner(path), 0);
    // No lock can be held on it; the file is replaced by one naming the owner.
    OwnerLock lock(path, "4242");
    QVERIFY(lock.take());
    QCOMPARE(readAll(path), QByteArray("4242"));
}

void TestProcessLocks::liveOwner_data()
{
    QTest::addColumn<QByteArray>("content"); // "(own)": this process's id
    QTest::addColumn<qint64>("owner");
    QTest::newRow("running process of this program") << QByteArray("4242") << qint64(4242);
    QTest::newRow("with blanks and a newline") << QByteArray(" 4242 \n") << qint64(4242);
    QTest::newRow("unrelated process") << QByteArray("5151") << qint64(0);
    QTest::newRow("process gone") << QByteArray("6161") << qint64(0);
    QTest::newRow("this process") << QByteArray("(own)") << qint64(0);
    QTest::newRow("empty") << QByteArray("") << qint64(0);
    QTest::newRow("text") << QByteArray("bridge") << qint64(0);
    QTest::newRow("negative") << QByteArray("-4242") << qint64(0);
}

void TestProcessLocks::liveOwner()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, owner);
    TempEnvironment env;
    FakeProcessProbe probe;
    ScopedSeam<ProcessProbe> scopedProbe(&probe);
    const qint64 own = QCoreApplication::applicationPid();
    probe.running = {4242, -4242, own};
    probe.others = {5151};
    if (content == "(own)")
        content = QByteArray::number(own);
    const QString path = env.supportDir() + u"/owner.lock"_s;
    put(path, content);
    QCOMPARE(OwnerLock::liveOwner(path), owner);
}

QTEST_GUILESS_MAIN(TestProcessLocks)
#include "tst_processlocks.moc"
