#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Starts the real executable the way a user would, in a throw-away home folder.
class TestBridgeProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsHiddenWritesBannerAndLock();
};

void TestBridgeProcess::startsHiddenWritesBannerAndLock()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString executable = qEnvironmentVariable("QUILLMARSH_BINARY_DIR") + QStringLiteral("/quillmarsh");
    QVERIFY2(QFile::exists(executable), qPrintable(executable));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    environment.remove(QStringLiteral("QUILLMARSH_FISCAL_TEST"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess bridge;
    bridge.setProcessEnvironment(environment);
    bridge.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bridge.start(executable, {});
    QVERIFY(bridge.waitForStarted());
    auto stop = qScopeGuard([&bridge] {
        bridge.kill();
        bridge.waitForFinished();
    });

    const QString support = home.path() + QStringLiteral("/.local/share/quillmarsh");
    const QString logFile = support + QStringLiteral("/logs/quillmarsh.log");
    const QByteArray banner = "[Logs] ──── session start · pid " + QByteArray::number(bridge.processId())
                              + " · linux · " + QFileInfo(executable).canonicalFilePath().toUtf8();
    auto logText = [&logFile] {
        QFile file(logFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(banner), 20000);
    QCOMPARE(bridge.state(), QProcess::Running);

    QFile lock(support + QStringLiteral("/instance.lock"));
    QVERIFY(lock.open(QIODevice::ReadOnly));
    QCOMPARE(lock.readAll(), QByteArray::number(bridge.processId()) + '\n');
}

QTEST_GUILESS_MAIN(TestBridgeProcess)
#include "tst_bridgeprocess.moc"
