// Two processes that reach for the same lock file at the same instant: exactly one gets it, for
// the bridge's instance lock, the log viewer's and the EDI popup's, many times over. The
// contenders (lock_race_child) start, say they are ready, and are told to go together.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

class TestLockRace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void twoAtOnceOneWins_data();
    void twoAtOnceOneWins();
};

void TestLockRace::twoAtOnceOneWins_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("file"); // under the support directory
    QTest::newRow("bridge") << u"instance"_s << u"instance.lock"_s;
    QTest::newRow("log viewer") << u"viewer"_s << u"logs/viewer.lock"_s;
    QTest::newRow("EDI popup") << u"popup"_s << u"edi_progress.lock"_s;
}

void TestLockRace::twoAtOnceOneWins()
{
    QFETCH(QString, kind);
    QFETCH(QString, file);
    const QString child = QCoreApplication::applicationDirPath() + u"/lock_race_child"_s;
    QVERIFY2(QFile::exists(child), qPrintable(child));
    QTemporaryDir data;
    QVERIFY(data.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_DATA_HOME"_s, data.path());
    const QString lockFile = data.path() + u"/quillmarsh/"_s + file;
    QVERIFY(QDir().mkpath(QFileInfo(lockFile).path()));

    // The id of a process that has ended, for the rounds that start over a stale lock.
    QProcess gone;
    gone.start(u"true"_s, {});
    QVERIFY(gone.waitForFinished());

    constexpr int rounds = 16;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            QFile::remove(lockFile);
        } else {
            QFile stale(lockFile);
            QVERIFY(stale.open(QIODevice::WriteOnly | QIODevice::Truncate));
            stale.write(QByteArray::number(gone.processId()) + '\n');
        }
        QProcess contenders[2];
        for (QProcess &contender : contenders) {
            contender.setProcessEnvironment(environment);
            contender.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            contender.start(child, {kind});
        }
        for (QProcess &contender : contenders) {
            QVERIFY(contender.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(contender.canReadLine(), 20000);
            QCOMPARE(contender.readLine(), QByteArray("ready\n"));
        }
        for (QProcess &contender : contenders)
            contender.write("go\n");
        int winners = 0;
        qint64 winner = 0;
        for (QProcess &contender : contenders) {
            QTRY_VERIFY_WITH_TIMEOUT(contender.canReadLine(), 20000);
            const QByteArray said = contender.readLine();
            QVERIFY2(said == "won\n" || said == "lost\n", said.constData());
            if (said == "won\n") {
                ++winners;
                winner = contender.processId();
            }
        }
        QVERIFY2(winners == 1, qPrintable(u"round %1: %2 winners"_s.arg(round).arg(winners)));
        // The file names the one that won.
        QFile lock(lockFile);
        QVERIFY(lock.open(QIODevice::ReadOnly));
        QCOMPARE(lock.readAll().trimmed().toLongLong(), winner);
        for (QProcess &contender : contenders) {
            contender.closeWriteChannel();
            // The loser ends at once; the loop may already have seen it go, and waitForFinished
            // answers false for a process that has ended.
            QVERIFY(contender.state() == QProcess::NotRunning || contender.waitForFinished(20000));
            QCOMPARE(contender.exitCode(), 0);
        }
    }
}

QTEST_GUILESS_MAIN(TestLockRace)
#include "tst_lockrace.moc"
