#include "AwaitTask.h"
#include "LinkTestSupport.h"
#include "executor/SerialExecutor.h"
#include "links/TcpSerialManager.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

QString devsimPath()
{
    return qEnvironmentVariable("QUILLMARSH_BINARY_DIR") + QStringLiteral("/tools/quillmarsh-devsim");
}

// quillmarsh-devsim serving one device on a free loopback port.
struct Simulator
{
    QProcess process;
    quint16 port = 0;

    bool start(const QString &device)
    {
        process.start(devsimPath(), {device});
        if (!process.waitForStarted(10000))
            return false;
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        QByteArray output;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000) {
            if (!process.waitForReadyRead(1000) && process.state() != QProcess::Running)
                return false;
            output += process.readAllStandardOutput();
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output));
            if (match.hasMatch()) {
                port = quint16(match.captured(1).toUInt());
                return true;
            }
        }
        return false;
    }

    ~Simulator()
    {
        process.kill();
        process.waitForFinished(5000);
    }
};

QByteArray bytesOf(const QVariant &list)
{
    QByteArray bytes;
    for (const QVariant &value : list.toList())
        bytes.append(char(value.toInt()));
    return bytes;
}

} // namespace

// The device simulator as people use it: a separate program serving devices on TCP ports,
// reached by the bridge through its TCP links and its executor.
class TestDevSim : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void devicesAnswerThroughTheBridge_data();
    void devicesAnswerThroughTheBridge();
    void refusesBadDevices_data();
    void refusesBadDevices();
};

void TestDevSim::devicesAnswerThroughTheBridge_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QVariantMap>("record"); // fields over a Datecs serial device
    QTest::addColumn<int>("cmd");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QByteArray>("answerHolds");
    QTest::addColumn<int>("statusBytes");

    const QVariantMap datecsX{{QStringLiteral("datecs_x"), true}};
    QTest::newRow("datecs-x diagnostic") << QStringLiteral("datecs-x:0") << datecsX << 0x5A << QByteArray("\t")
                                         << QStringLiteral("OK") << QByteArray("\tFP-700MX\t") << 8;
    QTest::newRow("datecs-x, own model, garbage first")
        << QStringLiteral("datecs-x:0:garbage,model=FP-2000") << datecsX << 0x5A << QByteArray("\t") << QStringLiteral("OK")
        << QByteArray("\tFP-2000\t") << 8;
    QTest::newRow("datecs working with SYN") << QStringLiteral("datecs:0:syn") << QVariantMap{} << 0x5A << QByteArray()
                                             << QStringLiteral("OK") << QByteArray("DP-25,") << 6;
    QTest::newRow("datecs refusing with NAK") << QStringLiteral("datecs:0:nak") << QVariantMap{} << 0x4A << QByteArray()
                                              << QStringLiteral("ERROR") << QByteArray() << 0;
    QTest::newRow("datecs silent") << QStringLiteral("datecs:0:silent") << QVariantMap{} << 0x4A << QByteArray()
                                   << QStringLiteral("ERROR") << QByteArray() << 0;
    QTest::newRow("tremol diagnostic") << QStringLiteral("tremol:0") << QVariantMap{{QStringLiteral("vendor"), QStringLiteral("tremol")}}
                                       << 0x21 << QByteArray() << QStringLiteral("OK") << QByteArray(";M20") << 0;
    QTest::newRow("pay terminal with events")
        << QStringLiteral("pay-terminal:0:events") << QVariantMap{{QStringLiteral("device_type"), QStringLiteral("pos")}} << 0x3D
        << QByteArray("\x06", 1) << QStringLiteral("OK") << QByteArray("PT-100") << 1;
    QTest::newRow("printec asking to hold")
        << QStringLiteral("printec:0:hold,nak")
        << QVariantMap{{QStringLiteral("device_type"), QStringLiteral("pos")}, {QStringLiteral("vendor"), QStringLiteral("dsk")}} << 0
        << QByteArray() << QStringLiteral("OK") << QByteArray("1011") << 1;
}

void TestDevSim::devicesAnswerThroughTheBridge()
{
    QFETCH(QString, device);
    QFETCH(QVariantMap, record);
    QFETCH(int, cmd);
    QFETCH(QByteArray, data);
    QFETCH(QString, status);
    QFETCH(QByteArray, answerHolds);
    QFETCH(int, statusBytes);

    Simulator simulator;
    QVERIFY2(simulator.start(device), qPrintable(simulator.process.readAllStandardError()));

    DeviceRecord deviceRecord = serialRecord(QStringLiteral("SIM-1"), QString(), record);
    deviceRecord.insert(QStringLiteral("raw_path"), TcpSerialManager::targetFor(QStringLiteral("127.0.0.1"), simulator.port));
    TcpSerialManager links;
    links.init({deviceRecord});
    QTRY_VERIFY(links.isConnected(QStringLiteral("SIM-1")));

    ExecutorTimings timings;
    timings.replyTimeout = 2s; // the SYN device works for 1.2 s; silence ends the command after this
    SerialExecutor executor({&links}, nullptr, timings);
    executor.updateDevices({deviceRecord});
    Ask ask{{QStringLiteral("command"), QStringLiteral("ask")}, {QStringLiteral("cmd"), cmd}};
    if (!data.isEmpty())
        ask.insert(QStringLiteral("data"), QString::fromLatin1(data.toBase64()));
    const CommandResult result = awaitTask(executor.handleAsk(QStringLiteral("SIM-1"), ask));

    QCOMPARE(result.value(QStringLiteral("status")).toString(), status);
    QVERIFY2(bytesOf(result.value(QStringLiteral("answer"))).contains(answerHolds),
             qPrintable(QString::fromLatin1(bytesOf(result.value(QStringLiteral("answer"))))));
    QCOMPARE(result.value(QStringLiteral("status_bytes")).toList().size(), statusBytes);
    links.disposeAll();
}

void TestDevSim::refusesBadDevices_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no device") << QStringList{} << QStringLiteral("no device given");
    QTest::newRow("unknown kind") << QStringList{QStringLiteral("epson:0")} << QStringLiteral("unknown kind \"epson\"");
    QTest::newRow("bad port") << QStringList{QStringLiteral("datecs:99999")} << QStringLiteral("is not a TCP port");
    QTest::newRow("flag of another kind") << QStringList{QStringLiteral("tremol:0:hold")} << QStringLiteral("tremol knows no flag \"hold\"");
    QTest::newRow("bad bind address") << QStringList{QStringLiteral("--bind"), QStringLiteral("nowhere"), QStringLiteral("datecs:0")}
                                      << QStringLiteral("is not an IP address");
}

void TestDevSim::refusesBadDevices()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QProcess process;
    process.start(devsimPath(), arguments);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(errors.contains(message), qPrintable(errors));
}

QTEST_GUILESS_MAIN(TestDevSim)
#include "tst_devsim.moc"
