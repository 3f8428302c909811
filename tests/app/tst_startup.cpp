#include "TempEnvironment.h"
#include "app/InstanceLock.h"
#include "app/RunMode.h"
#include "platform/OwnerLock.h"

#include <QCoreApplication>
#include <QFile>
#include <QtTest>

class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runMode_data();
    void runMode();
    void lock_data();
    void lock();
    void testModeLockIsSeparate();
};

void TestStartup::runMode_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("mode");
    QTest::newRow("no arguments") << QStringList{} << int(RunMode::Bridge);
    QTest::newRow("log viewer") << QStringList{"--logs"} << int(RunMode::LogViewer);
    QTest::newRow("popup") << QStringList{"--edi-progress"} << int(RunMode::EdiProgress);
    QTest::newRow("both: logs wins") << QStringList{"--edi-progress", "--logs"} << int(RunMode::LogViewer);
    QTest::newRow("inside a longer text") << QStringList{"--logs=1", "x--edi-progress"} << int(RunMode::Bridge);
    QTest::newRow("test mode is bridge") << QStringList{"--fiscal-test"} << int(RunMode::Bridge);
}

void TestStartup::runMode()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, mode);
    QCOMPARE(int(chooseRunMode(arguments)), mode);
}

void TestStartup::lock_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<bool>("held");           // another owner holds the lock file
    QTest::addColumn<bool>("acquired");
    const QByteArray own = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    QTest::newRow("no file") << QByteArray() << false << true;
    QTest::newRow("left by a bridge that ended") << QByteArray("4242\n") << false << true;
    QTest::newRow("empty") << QByteArray("") << false << true;
    QTest::newRow("text") << QByteArray("not a pid") << false << true;
    // After a reboot an unrelated process, or a later process of this program, may have the
    // id the last bridge had: nobody holds the lock, so it blocks nobody.
    QTest::newRow("id of an unrelated process") << QByteArray("5151\n") << false << true;
    QTest::newRow("id of a process of this program") << QByteArray("4242\n") << false << true;
    QTest::newRow("own pid") << own << false << true;
    QTest::newRow("running bridge") << QByteArray("4242\n") << true << false;
    QTest::newRow("running bridge, blanks around") << QByteArray("  4242 \r\n") << true << false;
}

void TestStartup::lock()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, held);
    QFETCH(bool, acquired);

    TempEnvironment env;
    FakeProcessProbe probe;
    ScopedSeam<ProcessProbe> scopedProbe(&probe);
    probe.running.insert(4242);
    probe.others.insert(5151);

    const QString path = env.supportDir() + QStringLiteral("/instance.lock");
    // A running bridge holds the file the way the system lets one owner hold it.
    OwnerLock other(path, content);
    if (held)
        QVERIFY(other.take());
    else if (!content.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QCOMPARE(InstanceLock::_acquireLock(false), acquired);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray expected = acquired ? QByteArray::number(QCoreApplication::applicationPid()) + '\n' : content;
    QCOMPARE(file.readAll(), expected);
    // Taken, it stays this process's until the process ends.
    if (acquired) {
        OwnerLock later(path, "1\n");
        QVERIFY(!later.take());
        QVERIFY(InstanceLock::_acquireLock(false));
    }
}

void TestStartup::testModeLockIsSeparate()
{
    TempEnvironment env;
    OwnerLock normal(env.supportDir() + QStringLiteral("/instance.lock"), "4242\n");
    QVERIFY(normal.take());

    // A running normal bridge does not block a test bridge, which takes its own file.
    QVERIFY(InstanceLock::_acquireLock(true));
    QVERIFY(QFile::exists(env.supportDir() + QStringLiteral("/instance-fiscal-test.lock")));
    QVERIFY(!InstanceLock::_acquireLock(false));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
