#include "TempEnvironment.h"
#include "app/InstanceLock.h"
#include "app/RunMode.h"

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
    QTest::addColumn<qint64>("running");      // the process that runs besides this one; 0: none
    QTest::addColumn<bool>("acquired");
    const qint64 own = QCoreApplication::applicationPid();
    QTest::newRow("no file") << QByteArray() << 0LL << true;
    QTest::newRow("stale pid") << QByteArray("4242\n") << 0LL << true;
    QTest::newRow("empty") << QByteArray("") << 4242LL << true;
    QTest::newRow("text") << QByteArray("not a pid") << 4242LL << true;
    QTest::newRow("live owner") << QByteArray("4242\n") << 4242LL << false;
    QTest::newRow("live owner, blanks around") << QByteArray("  4242 \r\n") << 4242LL << false;
    // After a restart the bridge may get the id the last one had; it must not block itself.
    QTest::newRow("own pid") << QByteArray::number(own) + '\n' << own << true;
}

void TestStartup::lock()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, running);
    QFETCH(bool, acquired);

    TempEnvironment env;
    FakeProcessProbe probe;
    ScopedSeam<ProcessProbe> scopedProbe(&probe);
    if (running != 0)
        probe.running.insert(running);

    const QString path = env.supportDir() + QStringLiteral("/instance.lock");
    if (!content.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QCOMPARE(InstanceLock::_acquireLock(false), acquired);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray expected = acquired ? QByteArray::number(QCoreApplication::applicationPid()) + '\n' : content;
    QCOMPARE(file.readAll(), expected);
}

void TestStartup::testModeLockIsSeparate()
{
    TempEnvironment env;
    FakeProcessProbe probe;
    ScopedSeam<ProcessProbe> scopedProbe(&probe);
    probe.running.insert(4242);
    QFile normal(env.supportDir() + QStringLiteral("/instance.lock"));
    QVERIFY(normal.open(QIODevice::WriteOnly));
    normal.write("4242\n");
    normal.close();

    // A running normal bridge does not block a test bridge, which takes its own file.
    QVERIFY(InstanceLock::_acquireLock(true));
    QVERIFY(QFile::exists(env.supportDir() + QStringLiteral("/instance-fiscal-test.lock")));
    QVERIFY(!InstanceLock::_acquireLock(false));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
