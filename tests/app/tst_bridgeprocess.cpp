#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace Qt::StringLiterals;

// Starts the real executable the way a user would, in a throw-away home folder.
class TestBridgeProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void startsHiddenWritesBannerAndLock();
    void stopRequestEndsLikeTheTraysQuit_data();
    void stopRequestEndsLikeTheTraysQuit();
    void refusedStartWritesItsLines();
    void withoutADisplaySaysSoAndEnds_data();
    void withoutADisplaySaysSoAndEnds();
    void unrelatedProcessWithTheRecordedIdBlocksNothing_data();
    void unrelatedProcessWithTheRecordedIdBlocksNothing();
    void viewerEndedBySigtermLetsGoOfItsLock();

private:
    static QString executable() { return qEnvironmentVariable("QUILLMARSH_BINARY_DIR") + u"/quillmarsh"_s; }
    static QString support(const QTemporaryDir &home) { return home.path() + u"/.local/share/quillmarsh"_s; }
    static QString logFile(const QTemporaryDir &home) { return support(home) + u"/logs/quillmarsh.log"_s; }
    static QByteArray logText(const QTemporaryDir &home)
    {
        QFile file(logFile(home));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static qint64 pidIn(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    }
    QProcessEnvironment environment(const QTemporaryDir &home) const;
    QProcess *start(const QTemporaryDir &home, const QStringList &arguments,
                    const QProcessEnvironment &environment = {});

    QList<QProcess *> children;
};

void TestBridgeProcess::cleanup()
{
    for (QProcess *child : children) {
        child->kill();
        child->waitForFinished();
        delete child;
    }
    children.clear();
}

QProcessEnvironment TestBridgeProcess::environment(const QTemporaryDir &home) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home.path());
    environment.remove(u"XDG_DATA_HOME"_s);
    environment.remove(u"XDG_CONFIG_HOME"_s);
    environment.remove(u"QUILLMARSH_FISCAL_TEST"_s);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    return environment;
}

QProcess *TestBridgeProcess::start(const QTemporaryDir &home, const QStringList &arguments,
                                   const QProcessEnvironment &given)
{
    auto *process = new QProcess;
    children.append(process);
    process->setProcessEnvironment(given.isEmpty() ? environment(home) : given);
    // Standard error is kept for the tests that read it.
    process->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process->start(executable(), arguments);
    return process;
}

void TestBridgeProcess::startsHiddenWritesBannerAndLock()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY2(QFile::exists(executable()), qPrintable(executable()));
    QProcess *bridge = start(home, {});
    QVERIFY(bridge->waitForStarted());

    const QByteArray banner = "[Logs] ──── session start · pid " + QByteArray::number(bridge->processId())
                              + " · linux · " + QFileInfo(executable()).canonicalFilePath().toUtf8();
    QTRY_VERIFY_WITH_TIMEOUT(logText(home).contains(banner), 20000);
    QCOMPARE(bridge->state(), QProcess::Running);

    QFile lock(support(home) + u"/instance.lock"_s);
    QVERIFY(lock.open(QIODevice::ReadOnly));
    QCOMPARE(lock.readAll(), QByteArray::number(bridge->processId()) + '\n');
}

void TestBridgeProcess::stopRequestEndsLikeTheTraysQuit_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("SIGTERM") << int(SIGTERM) << QByteArray("SIGTERM");
    QTest::newRow("SIGINT") << int(SIGINT) << QByteArray("SIGINT");
}

void TestBridgeProcess::stopRequestEndsLikeTheTraysQuit()
{
    QFETCH(int, signal);
    QFETCH(QByteArray, name);
    QTemporaryDir home;
    QProcess *bridge = start(home, {});
    QVERIFY(bridge->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(logText(home).contains("[Hotkey] Requested Ctrl+Shift+F10 and Ctrl+Shift+F9"), 20000);

    ::kill(pid_t(bridge->processId()), signal);
    QVERIFY(bridge->waitForFinished(20000));
    QCOMPARE(bridge->exitStatus(), QProcess::NormalExit);
    QCOMPARE(bridge->exitCode(), 0);
    // The log was closed with the request's line last.
    QVERIFY2(logText(home).endsWith(" [App] " + name + " received; the bridge ends\n"), logText(home).right(300));
}

void TestBridgeProcess::refusedStartWritesItsLines()
{
    QTemporaryDir home;
    QProcess *first = start(home, {u"--headless"_s});
    QVERIFY(first->waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(pidIn(support(home) + u"/instance.lock"_s), first->processId(), 20000);

    QProcess *second = start(home, {u"--headless"_s});
    QVERIFY(second->waitForStarted());
    const qint64 secondPid = second->processId();
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    // Its lines are in the file the moment it has ended, not lost with the process.
    const QByteArray text = logText(home);
    QVERIFY(text.contains("[Logs] ──── session start · pid " + QByteArray::number(secondPid) + " · "));
    QVERIFY(text.contains("[App] Another instance of Brivotab is already running. This start ends.\n"));
    QCOMPARE(first->state(), QProcess::Running);
}

void TestBridgeProcess::withoutADisplaySaysSoAndEnds_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QByteArray>("what");
    QTest::newRow("log viewer") << u"--logs"_s << QByteArray("the log viewer cannot open");
    QTest::newRow("EDI popup") << u"--edi-progress"_s << QByteArray("the EDI progress popup cannot open");
}

void TestBridgeProcess::withoutADisplaySaysSoAndEnds()
{
    QFETCH(QString, argument);
    QFETCH(QByteArray, what);
    QTemporaryDir home;
    QProcessEnvironment bare = environment(home);
    for (const QString &name : {u"QT_QPA_PLATFORM"_s, u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s})
        bare.remove(name);
    QProcess *process = start(home, {argument}, bare);
    QVERIFY(process->waitForFinished(20000));
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), 1);
    const QByteArray said = process->readAllStandardError();
    QVERIFY2(said.contains("no graphical display") && said.contains(what), said.constData());
}

void TestBridgeProcess::unrelatedProcessWithTheRecordedIdBlocksNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("lock"); // under the support directory
    QTest::newRow("bridge") << QStringList{u"--headless"_s} << u"instance.lock"_s;
    QTest::newRow("log viewer") << QStringList{u"--logs"_s} << u"logs/viewer.lock"_s;
    QTest::newRow("EDI popup") << QStringList{u"--edi-progress"_s} << u"edi_progress.lock"_s;
}

void TestBridgeProcess::unrelatedProcessWithTheRecordedIdBlocksNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, lock);
    QTemporaryDir home;
    // After a reboot, the id the lock names belongs to some other program.
    auto *unrelated = new QProcess;
    children.append(unrelated);
    unrelated->start(u"sleep"_s, {u"60"_s});
    QVERIFY(unrelated->waitForStarted());
    const QString lockFile = support(home) + u'/' + lock;
    QVERIFY(QDir().mkpath(QFileInfo(lockFile).path()));
    QFile stale(lockFile);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write(QByteArray::number(unrelated->processId()) + '\n');
    stale.close();

    QProcess *process = start(home, arguments);
    QVERIFY(process->waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(pidIn(lockFile), process->processId(), 20000);
    QCOMPARE(process->state(), QProcess::Running);
    QVERIFY(!QFile::exists(support(home) + u"/logs/raise"_s));
}

void TestBridgeProcess::viewerEndedBySigtermLetsGoOfItsLock()
{
    QTemporaryDir home;
    const QString lockFile = support(home) + u"/logs/viewer.lock"_s;
    QProcess *viewer = start(home, {u"--logs"_s});
    QVERIFY(viewer->waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(pidIn(lockFile), viewer->processId(), 20000);

    ::kill(pid_t(viewer->processId()), SIGTERM);
    QVERIFY(viewer->waitForFinished(20000));
    QCOMPARE(viewer->exitStatus(), QProcess::NormalExit);
    QCOMPARE(viewer->exitCode(), 0);
    QVERIFY(!QFile::exists(lockFile));
}

QTEST_GUILESS_MAIN(TestBridgeProcess)
#include "tst_bridgeprocess.moc"
