#include "ConsoleCapture.h"
#include "ExecutorRig.h"
#include "FiscalEmulators.h"
#include "PrintecEmulator.h"
#include "executor/CommandResults.h"
#include "executor/FiscalSimulator.h"

#include "executor/framing/Datecs.h"
#include "executor/framing/Printec.h"

#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>
#include <vector>

using namespace std::chrono_literals;

namespace {

const QString kSerial = QStringLiteral("DEV-1");

using Script = QList<QPair<QByteArray, int>>; // chunks and the delay before each

QVariantList bytes(const QByteArray &b)
{
    QVariantList list;
    for (char c : b)
        list.append(int(quint8(c)));
    return list;
}

QString lineStarting(const ConsoleCapture &console, const QString &prefix)
{
    for (const QString &line : console.lines)
        if (line.startsWith(prefix))
            return line;
    return QString();
}

ExecutorTimings fast()
{
    ExecutorTimings t;
    t.replyTimeout = 150ms;
    t.tremolListen = 40ms;
    t.tremolPause = 10ms;
    t.printecAckWait = 150ms;
    return t;
}

} // namespace

class TestSerialExecutor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unknownDevice();
    void protocolOf_data();
    void protocolOf();
    void failureText_data();
    void failureText();
    void datecsRoundTrip_data();
    void datecsRoundTrip();
    void sequencePerDevice();
    void refusalsTakeNoSequenceNumber_data();
    void refusalsTakeNoSequenceNumber();
    void commandForms_data();
    void commandForms();
    void refusesCommandCodes_data();
    void refusesCommandCodes();
    void dataDecoding_data();
    void dataDecoding();
    void wrongFieldTypesFail_data();
    void wrongFieldTypesFail();
    void queueKeepsOrderPerDevice();
    void devicesOverlap();
    void busyWhileQueued();
    void removedDeviceBusyUntilItsCommandsEnd_data();
    void removedDeviceBusyUntilItsCommandsEnd();
    void localRouting_data();
    void localRouting();
    void linkChoice_data();
    void linkChoice();
    void direct();
    void directWriteErrorFailsTheAsk();
    void writeTimeout_data();
    void writeTimeout();
    void shortWriteStillWaits();
    void writeErrorIsGenericError();
    void replyReader_data();
    void replyReader();
    void tremol_data();
    void tremol();
    void payTerminal_data();
    void payTerminal();
    void refusesWhatCannotBeFramed_data();
    void refusesWhatCannotBeFramed();
    void largestFramesFit_data();
    void largestFramesFit();
    void deadlinesNeverEndEarly_data();
    void deadlinesNeverEndEarly();
    void printecHandshakeNumbers();
    void printecAnswers_data();
    void printecAnswers();
    void printecRefusesHeaderless();
    void printecWait_data();
    void printecWait();
    void fiscalTestMode();
    void executorGoneWhileWaiting();
};

void TestSerialExecutor::unknownDevice()
{
    ExecutorRig rig;
    ConsoleCapture console;
    const CommandResult result = rig.run(QStringLiteral("NOPE"), ExecutorRig::ask(0x4A));
    const CommandResult expected{{"protocol", 1.1},      {"answer", QStringLiteral("{}")}, {"status", QStringLiteral("ERROR")},
                                 {"status_bytes", QVariantList()}, {"message", QStringLiteral("ok")}, {"serial", QStringLiteral("NOPE")},
                                 {"vendor", QString()}};
    QCOMPARE(result, expected);
    QCOMPARE(console.lines, QStringList{QStringLiteral("[Executor] Unknown device: NOPE")});
    QVERIFY(!rig.executor->busy());
}

void TestSerialExecutor::protocolOf_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("protocol");

    QTest::newRow("datecs") << "Datecs" << "serial" << "datecs";
    QTest::newRow("tremol") << "TREMOL" << "serial" << "tremol";
    QTest::newRow("eltrade") << "eltrade" << "serial" << "eltrade";
    QTest::newRow("printec") << "DSK" << "POS" << "printec";
    QTest::newRow("pay terminal") << "borica" << "pos" << "pay_terminal";
    QTest::newRow("pay terminal without vendor") << "" << "pos" << "pay_terminal";
    QTest::newRow("no vendor") << "" << "serial" << "";
}

void TestSerialExecutor::protocolOf()
{
    QFETCH(QString, vendor);
    QFETCH(QString, type);
    QFETCH(QString, protocol);
    QCOMPARE(SerialExecutor::protocolOf(ExecutorRig::record(kSerial, vendor, type)), protocol);
}

void TestSerialExecutor::datecsRoundTrip_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<bool>("x");
    QTest::addColumn<int>("seq");

    QTest::newRow("classic") << "datecs" << false << 0x21;
    QTest::newRow("X") << "datecs" << true << 0x21;
    QTest::newRow("eltrade speaks classic") << "eltrade" << false << 0x23;
}

void TestSerialExecutor::datecsRoundTrip()
{
    QFETCH(QString, vendor);
    QFETCH(bool, x);
    QFETCH(int, seq);

    ExecutorRig rig;
    DatecsEmulator printer(x);
    const QByteArray status = x ? QByteArray::fromHex("80 80 88 80 86 80 80 81") : QByteArray::fromHex("80 80 88 80 86 80");
    printer.answers.insert(0x4A, {QByteArray("AB"), status});
    rig.addOnLine(ExecutorRig::record(kSerial, vendor, QStringLiteral("serial"), {{"datecs_x", x}}), &printer);

    ConsoleCapture console;
    const CommandResult result = rig.run(kSerial, ExecutorRig::ask(0x4A, "W"));

    QCOMPARE(printer.requests.size(), 1);
    QCOMPARE(printer.requests[0].seq, seq);
    QCOMPARE(printer.requests[0].cmd, 0x4A);
    QCOMPARE(printer.requests[0].data, QByteArray("W"));
    QVERIFY(printer.requests[0].checksumOk);
    QVERIFY(printer.requests[0].lengthOk);

    const CommandResult expected{{"protocol", 1.1},         {"answer", bytes("AB")},          {"status", QStringLiteral("OK")},
                                 {"status_bytes", bytes(status)}, {"message", QStringLiteral("ok")}, {"serial", kSerial},
                                 {"vendor", vendor}};
    QCOMPARE(result, expected);

    const QString frame = QString::fromLatin1(printer.writes.at(0).toHex(' '));
    QCOMPARE(console.lines.at(0), QStringLiteral("[Executor] → DEV-1 vendor=%1 cmd=0x4a data=1b packet[%2]: %3")
                                      .arg(vendor)
                                      .arg(printer.writes.at(0).size())
                                      .arg(frame));
    QCOMPARE(console.lines.at(1), QStringLiteral("[Executor] wrote %1/%1 bytes to port").arg(printer.writes.at(0).size()));
    QVERIFY(console.lines.at(2).startsWith(QStringLiteral("[Executor] _readResponse chunk[")));
    QCOMPARE(lineStarting(console, u"[Executor] ← "_qs), QStringLiteral("[Executor] ← DEV-1 status=OK answer=2b statusBytes=[%1]")
                                       .arg(x ? u"128, 128, 136, 128, 134, 128, 128, 129"_qs : u"128, 128, 136, 128, 134, 128"_qs));
    // The reader let go of the stream.
    QCOMPARE(printer.stream.subscribers(), 0);
}

void TestSerialExecutor::sequencePerDevice()
{
    ExecutorRig rig;
    DatecsEmulator first;
    DatecsEmulator second;
    rig.addOnLine(ExecutorRig::record(kSerial, "datecs"), &first);
    rig.addOnLine(ExecutorRig::record(QStringLiteral("DEV-2"), "datecs"), &second);
    for (int i = 0; i < 95; ++i)
        QCOMPARE(rig.run(kSerial, ExecutorRig::ask(0x4A)).value("status").toString(), QStringLiteral("OK"));
    rig.run(QStringLiteral("DEV-2"), ExecutorRig::ask(0x4A));
    QCOMPARE(first.requests.at(0).seq, 0x21);
    QCOMPARE(first.requests.at(93).seq, 0x7E);
    QCOMPARE(first.requests.at(94).seq, 0x21); // the 95th frame wraps
    QCOMPARE(second.requests.at(0).seq, 0x21); // each device has its own counter
    // Removing the device drops its counter.
    rig.executor->removeDevice(kSerial);
    QCOMPARE(rig.executor->_nextIter(kSerial, "datecs"), 0x21);
}

void TestSerialExecutor::refusalsTakeNoSequenceNumber_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<bool>("x");
    QTest::addColumn<QVariant>("refusedCmd");
    QTest::addColumn<int>("refusedData"); // data bytes of each refused Ask
    QTest::addColumn<bool>("busy");       // a Tremol printer that stays busy refuses it instead
    QTest::addColumn<int>("refusals");

    // A whole cycle is 94 numbers for "datecs", 90 for "tremol" and 206 for the other vendors:
    // had each refusal taken a number, the second real frame would repeat the first one's SEQ.
    QTest::newRow("classic, one code past a byte") << "datecs" << false << QVariant(346) << 0 << false << 1;
    QTest::newRow("classic, a cycle of codes past a byte") << "datecs" << false << QVariant(346) << 0 << false << 94;
    QTest::newRow("classic, a cycle of codes that are not whole")
        << "datecs" << false << QVariant(74.5) << 0 << false << 94;
    QTest::newRow("classic, a cycle of number texts too large")
        << "datecs" << false << QVariant(QStringLiteral("18446744073709551690")) << 0 << false << 94;
    QTest::newRow("X, a cycle of data past LEN") << "datecs" << true << QVariant(0x4A) << 65494 << false << 94;
    QTest::newRow("eltrade, a cycle of codes past a byte") << "eltrade" << false << QVariant(300) << 0 << false << 206;
    QTest::newRow("Tremol, a cycle of codes past a byte") << "tremol" << false << QVariant(300) << 0 << false << 90;
    QTest::newRow("Tremol, one frame the busy printer never got")
        << "tremol" << false << QVariant(0x20) << 0 << true << 1;
}

void TestSerialExecutor::refusalsTakeNoSequenceNumber()
{
    QFETCH(QString, vendor);
    QFETCH(bool, x);
    QFETCH(QVariant, refusedCmd);
    QFETCH(int, refusedData);
    QFETCH(bool, busy);
    QFETCH(int, refusals);

    ExecutorRig rig(fast());
    DatecsEmulator datecs(x);
    TremolEmulator tremol;
    const bool isTremol = vendor == u"tremol";
    if (busy)
        tremol.clearScript = QList<QByteArray>{QByteArray("\x40")} + QList<QByteArray>(5, QByteArray("\x45"));
    rig.addOnLine(ExecutorRig::record(kSerial, vendor, QStringLiteral("serial"), {{"datecs_x", x}}),
                  isTremol ? static_cast<DeviceEmulator *>(&tremol) : &datecs);
    const Ask real = ExecutorRig::ask(isTremol ? 0x20 : 0x4A);

    QCOMPARE(rig.run(kSerial, real).value("status").toString(), QStringLiteral("OK"));
    const Ask refused = ExecutorRig::ask(refusedCmd, QByteArray(refusedData, 'A'));
    for (int i = 0; i < refusals; ++i)
        QCOMPARE(rig.run(kSerial, refused).value("status").toString(), QStringLiteral("ERROR"));
    QCOMPARE(rig.run(kSerial, real).value("status").toString(), QStringLiteral("OK"));

    QList<int> sent;
    if (isTremol)
        for (const TremolEmulator::Request &request : std::as_const(tremol.requests))
            sent.append(request.nbl);
    else
        for (const DatecsEmulator::Request &request : std::as_const(datecs.requests))
            sent.append(request.seq);
    const QString protocol = vendor == u"eltrade" ? vendor : (isTremol ? u"tremol"_qs : u"datecs"_qs);
    const int first = DatecsFraming::_iterAdvance(DatecsFraming::_iterSeed(protocol), protocol);
    QCOMPARE(sent, (QList<int>{first, DatecsFraming::_iterAdvance(first, protocol)}));
}

void TestSerialExecutor::commandForms_data()
{
    QTest::addColumn<QVariant>("cmd");
    QTest::addColumn<int>("sent");

    QTest::newRow("hex text") << QVariant(QStringLiteral("0x4a")) << 0x4A;
    QTest::newRow("hex text, capital X") << QVariant(QStringLiteral("0X4A")) << 0x4A;
    QTest::newRow("decimal text") << QVariant(QStringLiteral("74")) << 0x4A;
    QTest::newRow("integer") << QVariant(74) << 0x4A;
    QTest::newRow("JSON number") << QVariant(74.0) << 0x4A;
    QTest::newRow("64-bit integer") << QVariant(qlonglong(74)) << 0x4A;
    QTest::newRow("whole number text with a point") << QVariant(QStringLiteral("74.0")) << 0x4A;
    QTest::newRow("number text with an exponent") << QVariant(QStringLiteral("7.4e1")) << 0x4A;
    QTest::newRow("not a number") << QVariant(QStringLiteral("status")) << 0;
    QTest::newRow("bad hex") << QVariant(QStringLiteral("0xZZ")) << 0;
    QTest::newRow("absent") << QVariant() << 0;
    QTest::newRow("a list") << QVariant(QVariantList{74}) << 0;
}

void TestSerialExecutor::commandForms()
{
    QFETCH(QVariant, cmd);
    QFETCH(int, sent);

    ExecutorRig rig;
    DatecsEmulator printer;
    rig.addOnLine(ExecutorRig::record(kSerial, "datecs"), &printer);
    Ask ask = ExecutorRig::ask(cmd);
    if (!cmd.isValid())
        ask.remove(QStringLiteral("cmd"));
    rig.run(kSerial, ask);
    QCOMPARE(printer.requests.size(), 1);
    QCOMPARE(printer.requests[0].cmd, sent);
}

void TestSerialExecutor::refusesCommandCodes_data()
{
    QTest::addColumn<QVariant>("cmd");
    QTest::addColumn<QString>("reason");

    // Rounded or wrapped, each would have gone out as another command (74.5 as 0x4B, 2^64 + 74
    // as 0x00).
    QTest::newRow("number with a fraction") << QVariant(74.5) << "cmd 74.5 is not a whole number";
    QTest::newRow("negative fraction") << QVariant(-0.5) << "cmd -0.5 is not a whole number";
    QTest::newRow("largest double") << QVariant(1.7976931348623157e308)
                                    << "cmd 1.7976931348623157e+308 does not fit in a command code";
    QTest::newRow("unsigned above the signed range") << QVariant(quint64(1) << 63)
                                                     << "cmd 9223372036854775808 does not fit in a command code";
    QTest::newRow("decimal text of 2^64 + 74") << QVariant(QStringLiteral("18446744073709551690"))
                                               << "cmd \"18446744073709551690\" does not fit in a command code";
    QTest::newRow("hexadecimal text past 64 bits") << QVariant(QStringLiteral("0x1000000000000004A"))
                                                   << "cmd \"0x1000000000000004A\" does not fit in a command code";
    QTest::newRow("text with a fraction") << QVariant(QStringLiteral("74.5")) << "cmd \"74.5\" is not a whole number";
    QTest::newRow("text past the largest double") << QVariant(QStringLiteral("1e400"))
                                                  << "cmd \"1e400\" does not fit in a command code";
    QTest::newRow("text below the smallest double") << QVariant(QStringLiteral("1e-400"))
                                                    << "cmd \"1e-400\" is not a whole number";
    QTest::newRow("text whole only in double precision") << QVariant(QStringLiteral("74.00000000000000001"))
                                                         << "cmd \"74.00000000000000001\" is not a whole number";
}

void TestSerialExecutor::refusesCommandCodes()
{
    QFETCH(QVariant, cmd);
    QFETCH(QString, reason);

    ExecutorRig rig;
    DatecsEmulator printer;
    rig.addOnLine(ExecutorRig::record(kSerial, "datecs"), &printer);
    ConsoleCapture console;
    const CommandResult result = rig.run(kSerial, ExecutorRig::ask(cmd));
    QCOMPARE(result, CommandResults::_errorAck(kSerial, QStringLiteral("datecs")));
    QCOMPARE(console.lines, QStringList{"[Executor] Build error for DEV-1: " + reason});
    QVERIFY(rig.serial.log.isEmpty());
}

void TestSerialExecutor::dataDecoding_data()
{
    QTest::addColumn<QVariant>("data");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("log");

    QTest::newRow("with line breaks") << QVariant(QStringLiteral("MQ\r\n k=\n")) << QByteArray("1\t") << QString();
    QTest::newRow("without padding") << QVariant(QStringLiteral("MQk")) << QByteArray("1\t") << QString();
    QTest::newRow("empty") << QVariant(QString()) << QByteArray() << QString();
    QTest::newRow("null") << QVariant::fromValue(nullptr) << QByteArray() << QString();
    QTest::newRow("not base64") << QVariant(QStringLiteral("%%not base64%%")) << QByteArray()
                                << "[Executor] base64 decode failed: invalid character  raw=\"%%not base64%%\"";
}

void TestSerialExecutor::dataDecoding()
{
    QFETCH(QVariant, data);
    QFETCH(QByteArray, sent);
    QFETCH(QString, log);

    ExecutorRig rig;
    DatecsEmulator printer;
    rig.addOnLine(ExecutorRig::record(kSerial, "datecs"), &printer);
    Ask ask = ExecutorRig::ask(0x5A);
    ask.insert(QStringLiteral("data"), data);
    ConsoleCapture console;
    QCOMPARE(rig.run(kSerial, ask).value("status").toString(), QStringLiteral("OK"));
    QCOMPARE(printer.requests.size(), 1);
    QCOMPARE(printer.requests[0].data, sent);
    if (!log.isEmpty())
        QVERIFY2(console.lines.contains(log), qPrintable(console.lines.join(u'\n')));
    else
        QVERIFY(!console.contains(QStringLiteral("base64")));
}

void TestSerialExecutor::wrongFieldTypesFail_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("data as a number") << "data" << QVariant(12);
    QTest::newRow("data as a map") << "data" << QVariant(QVariantMap{{"a", 1}});
    QTest::newRow("command as a number") << "command" << QVariant(7);
}

void TestSerialExecutor::wrongFieldTypesFail()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);

    ExecutorRig rig;
    DatecsEmulator printer;
    rig.addOnLine(ExecutorRig::record(kSerial, "datecs"), &printer);
    Ask bad = ExecutorRig::ask(0x4A);
    bad.insert(key, value);
    QVERIFY_THROWS_EXCEPTION(AskError, rig.run(kSerial, bad));
    QVERIFY(printer.writes.isEmpty());
    // The failure released the device's queue.
    QVERIFY(!rig.executor->busy());
    QCOMPARE(rig.run(kSerial, ExecutorRig::ask(0x4A)).value("status").toString(), QStringLiteral("OK"));
}

void TestSerialExecutor::queueKeepsOrderPerDevice()
{
    ExecutorRig rig;
    DatecsEmulator printer;
    printer.replyDelayMs = 30;
    printer.answers.insert(0x21, {QByteArray("first"), {}});
    printer.answers.insert(0x22, {QByteArray("second"), {}});
    rig.addOnLine(ExecutorRig::record(kSerial, "datecs"), &printer);

    QStringList events;
    connect(&printer, &DeviceEmulator::received, this, [&](const QByteArray &b) { events.append(u"write 0x"_qs + QString::number(quint8(b.at(3)), 16)); });
    connect(&printer.stream, &ReplyStream::chunk, this, [&](const QByteArray &b) { events.append(u"reply 0x"_qs + QString::number(quint8(b.at(3)), 16)); });

    QCoro::Task<CommandResult> a = rig.executor->handleAsk(kSerial, ExecutorRig::ask(0x21));
    Ask failing = ExecutorRig::ask(0x4A);
    failing.insert(QStringLiteral("data"), 5); // fails its result; must not block the queue
    QCoro::Task<CommandResult> b = rig.executor->handleAsk(kSerial, failing);
    QCoro::Task<CommandResult> c = rig.executor->handleAsk(kSerial, ExecutorRig::ask(0x22));
    QCOMPARE(events, QStringList{"write 0x21"});

    QCOMPARE(awaitTask(a).value("answer"), bytes("first"));
    QVERIFY_THROWS_EXCEPTION(AskError, awaitTask(b));
    QCOMPARE(awaitTask(c).value("answer"), bytes("second"));
    QCOMPARE(events, (QStringList{"write 0x21", "reply 0x21", "write 0x22", "reply 0x22"}));
}

void TestSerialExecutor::devicesOverlap()
{
    ExecutorRig rig;
    DatecsEmulator one;
    DatecsEmulator two;
    one.replyDelayMs = 60;
    two.replyDelayMs = 60;
    rig.addOnLine(ExecutorRig::record(kSerial, "datecs"), &one);
    rig.addOnLine(ExecutorRig::record(QStringLiteral("DEV-2"), "datecs"), &two);

    QCoro::Task<CommandResult> a = rig.executor->handleAsk(kSerial, ExecutorRig::ask(0x4A));
    QCoro::Task<CommandResult> b = rig.executor->handleAsk(QStringLiteral("DEV-2"), ExecutorRig::ask(0x4A));
    // Both frames are out before either device has answered.
    QCOMPARE(one.writes.size(), 1);
    QCOMPARE(two.writes.size(), 1);
    QCOMPARE(awaitTask(a).value("status").toString(), QStringLiteral("OK"));
    QCOMPARE(awaitTask(b).value("status").toString(), QStringLiteral("OK"));
}

void TestSerialExecutor::busyWhileQueued()
{
    ExecutorRig rig(fast());
    DatecsEmulator printer;
    printer.mode = DatecsEmulator::Mode::silent;
    rig.addOnLine(ExecutorRig::record(kSerial, "datecs"), &printer);
    QVERIFY(!rig.executor->busy());

    QCoro::Task<CommandResult> a = rig.executor->handleAsk(kSerial, ExecutorRig::ask(0x4A));
    QCoro::Task<CommandResult> b = rig.executor->handleAsk(kSerial, ExecutorRig::ask(0x4A));
    QVERIFY(rig.executor->busy());
    QCOMPARE(awaitTask(a).value("status").toString(), QStringLiteral("ERROR"));
    // The first timed out; the second now runs or waits: still busy.
    QVERIFY(!b.isReady());
    QVERIFY(rig.executor->busy());
    awaitTask(b);
    QVERIFY(!rig.executor->busy());
}

void TestSerialExecutor::removedDeviceBusyUntilItsCommandsEnd_data()
{
    QTest::addColumn<int>("before"); // Asks for the device when it is removed: one runs, the rest wait
    QTest::addColumn<bool>("readded"); // the device comes back at once with one more Ask

    QTest::newRow("one running") << 1 << false;
    QTest::newRow("one running, one waiting") << 2 << false;
    QTest::newRow("one running, added back with a new Ask") << 1 << true;
    QTest::newRow("one running, one waiting, added back with a new Ask") << 2 << true;
}

// The update service installs once the executor is idle: a command must keep it busy until the
// command has ended, even when its device is removed meanwhile.
void TestSerialExecutor::removedDeviceBusyUntilItsCommandsEnd()
{
    QFETCH(int, before);
    QFETCH(bool, readded);

    ExecutorRig rig(fast());
    DatecsEmulator printer;
    printer.mode = DatecsEmulator::Mode::silent;
    const DeviceRecord record = ExecutorRig::record(kSerial, "datecs");
    rig.addOnLine(record, &printer);

    std::vector<QCoro::Task<CommandResult>> tasks;
    for (int i = 0; i < before; ++i)
        tasks.push_back(rig.executor->handleAsk(kSerial, ExecutorRig::ask(0x4A)));
    QCOMPARE(printer.writes.size(), 1);
    rig.executor->removeDevice(kSerial);
    if (readded) {
        rig.executor->addOrUpdateDevice(record);
        tasks.push_back(rig.executor->handleAsk(kSerial, ExecutorRig::ask(0x4A)));
    }
    QVERIFY(rig.executor->busy());

    for (QCoro::Task<CommandResult> &task : tasks) {
        awaitTask(task);
        const bool unfinished = std::any_of(tasks.begin(), tasks.end(), [](const auto &t) { return !t.isReady(); });
        QCOMPARE(rig.executor->busy(), unfinished);
    }
    QVERIFY(!rig.executor->busy());
}

void TestSerialExecutor::localRouting_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<bool>("withLocal");
    QTest::addColumn<QString>("operation"); // empty: refused

    QTest::newRow("copyToUsb on a fiscal printer") << "copyToUsb" << "serial" << "datecs" << true << "_copyToUsb";
    QTest::newRow("copyToUsb on a direct bluetooth printer") << "copyToUsb" << "bluetooth" << "direct" << true << "_directBtPrint";
    QTest::newRow("copyToUsb on another bluetooth device") << "copyToUsb" << "bluetooth" << "datecs" << true << "_copyToUsb";
    QTest::newRow("printToPrinter on a local printer") << "printToPrinter" << "local" << "" << true << "_printToLocalPrinter";
    QTest::newRow("printToPrinter on a fiscal printer") << "printToPrinter" << "serial" << "datecs" << true << "";
    QTest::newRow("copyToLocalPath on a path") << "copyToLocalPath" << "PATH" << "" << true << "_copyToLocalPath";
    QTest::newRow("copyToLocalPath on a share") << "copyToLocalPath" << "share" << "" << true << "";
    QTest::newRow("getFile on a share") << "getFile" << "share" << "" << true << "_shareFolder";
    QTest::newRow("checkFile on a share") << "checkFile" << "share" << "" << true << "_shareFolder";
    QTest::newRow("findFiles on a share") << "findFiles" << "share" << "" << true << "_shareFolder";
    QTest::newRow("removeFile on a share") << "removeFile" << "share" << "" << true << "_shareFolder";
    QTest::newRow("getFileList on a share") << "getFileList" << "share" << "" << true << "";
    QTest::newRow("getFileList on a fiscal printer") << "getFileList" << "serial" << "datecs" << true << "";
    QTest::newRow("getFile on a fiscal printer") << "getFile" << "serial" << "tremol" << true << "";
    QTest::newRow("no local commands") << "copyToUsb" << "serial" << "datecs" << false << "";
    QTest::newRow("no local commands, share") << "getFile" << "share" << "" << false << "";
}

void TestSerialExecutor::localRouting()
{
    QFETCH(QString, command);
    QFETCH(QString, type);
    QFETCH(QString, vendor);
    QFETCH(bool, withLocal);
    QFETCH(QString, operation);

    ExecutorRig rig({}, withLocal);
    DatecsEmulator printer;
    rig.addOnLine(ExecutorRig::record(kSerial, vendor, type), &printer);
    Ask ask{{"command", command}, {"path", "/tmp/x.pdf"}};
    ConsoleCapture console;
    const CommandResult result = rig.run(kSerial, ask);
    QVERIFY(printer.writes.isEmpty());
    if (operation.isEmpty()) {
        QVERIFY(rig.local.calls.isEmpty());
        QCOMPARE(result, CommandResults::_errorAck(kSerial, vendor.toLower()));
        QCOMPARE(console.lines, QStringList{QStringLiteral("[Executor] Non-serial command \"%1\" not implemented").arg(command)});
    } else {
        QCOMPARE(rig.local.calls, QStringList{operation});
        QCOMPARE(result.value("answer").toString(), operation);
    }
}

void TestSerialExecutor::linkChoice_data()
{
    QTest::addColumn<QString>("link"); // tcp, bluetooth, usb, bt-port, line
    QTest::addColumn<bool>("up");
    QTest::addColumn<bool>("keepAlive");
    QTest::addColumn<QString>("log"); // the not-connected line, "" for none

    QTest::newRow("line") << "line" << true << false << QString();
    QTest::newRow("line closed") << "line" << false << false << "[Executor] Port not open for DEV-1";
    QTest::newRow("line closed, probe") << "line" << false << true << QString();
    QTest::newRow("tcp") << "tcp" << true << false << QString();
    QTest::newRow("tcp down") << "tcp" << false << false << "[Executor] TCP not connected for DEV-1";
    QTest::newRow("tcp down, probe") << "tcp" << false << true << QString();
    QTest::newRow("mobile bluetooth") << "bluetooth" << true << false << QString();
    QTest::newRow("mobile bluetooth down") << "bluetooth" << false << false << "[Executor] BT not connected for DEV-1";
    QTest::newRow("mobile bluetooth down, probe") << "bluetooth" << false << true << "[Executor] BT not connected for DEV-1";
    QTest::newRow("bt channel") << "bt-port" << true << false << QString();
    QTest::newRow("bt channel closed") << "bt-port" << false << false << "[Executor] Bluetooth not open for DEV-1";
    QTest::newRow("usb is never connected") << "usb" << true << false << "[Executor] USB not connected for DEV-1";
    QTest::newRow("usb, probe") << "usb" << true << true << QString();
}

void TestSerialExecutor::linkChoice()
{
    QFETCH(QString, link);
    QFETCH(bool, up);
    QFETCH(bool, keepAlive);
    QFETCH(QString, log);

    ExecutorRig rig(fast());
    DatecsEmulator printer;
    DeviceRecord device = ExecutorRig::record(kSerial, "datecs", link == u"bluetooth" ? u"bluetooth"_qs : u"serial"_qs);
    if (link == u"bt-port")
        device.insert("port", "BT:00:11:22:33:44:55");
    rig.executor->addOrUpdateDevice(device);
    // A serial line is always there too: the link table's order decides which one is used.
    DatecsEmulator lineDevice;
    if (link == u"line") {
        rig.serial.addLine(kSerial, &printer);
        rig.serial.lines[kSerial].open = up;
    } else {
        rig.serial.addLine(kSerial, &lineDevice);
    }
    if (link == u"tcp") {
        rig.tcp.devices.insert(kSerial, &printer);
        if (!up)
            rig.tcp.down.insert(kSerial);
    } else if (link == u"bluetooth") {
        rig.bluetooth.devices.insert(kSerial, &printer);
        if (!up)
            rig.bluetooth.down.insert(kSerial);
    } else if (link == u"usb") {
        rig.usb.watched.insert(kSerial);
    } else if (link == u"bt-port") {
        rig.serial.addBluetooth(kSerial, &printer);
        rig.serial.lines[kSerial].open = up;
    }

    Ask ask = ExecutorRig::ask(0x4A);
    if (keepAlive)
        ask.insert("__keepalive__", true);
    ConsoleCapture console;
    const CommandResult result = rig.run(kSerial, ask);
    QVERIFY(lineDevice.writes.isEmpty());
    if (link == u"usb" || !up) {
        QCOMPARE(result, CommandResults::_notConnectedAck(kSerial, "datecs"));
        QVERIFY(printer.writes.isEmpty());
        QCOMPARE(console.lines, log.isEmpty() ? QStringList{} : QStringList{log});
        return;
    }
    QCOMPARE(result.value("status").toString(), QStringLiteral("OK"));
    QCOMPARE(printer.requests.size(), 1);
    if (link == u"bt-port")
        QCOMPARE(rig.serial.log.last().timeoutMs, -1); // the channel writer, not the line
}

void TestSerialExecutor::direct()
{
    ExecutorRig rig;
    ScriptedDevice printer;
    rig.addOnLine(ExecutorRig::record(kSerial, "direct"), &printer);
    ConsoleCapture console;
    const CommandResult result = rig.run(kSerial, ExecutorRig::ask(0x4A, QByteArray("\x1b@Hello", 7)));
    const CommandResult expected{{"protocol", 1.1},      {"answer", QVariantList()},          {"status", QStringLiteral("OK")},
                                 {"status_bytes", QVariantList()}, {"message", QStringLiteral("ok")}, {"serial", kSerial},
                                 {"vendor", QStringLiteral("direct")}};
    QCOMPARE(result, expected);
    QCOMPARE(printer.writes, QList<QByteArray>{QByteArray("\x1b@Hello", 7)});
    QCOMPARE(console.lines.first(), QStringLiteral("[Executor] Direct → DEV-1 7b raw"));
}

void TestSerialExecutor::directWriteErrorFailsTheAsk()
{
    ExecutorRig rig;
    ScriptedDevice printer;
    rig.addOnLine(ExecutorRig::record(kSerial, "direct"), &printer);
    rig.serial.forcedResults.append(SerialWriteResult{false, 0, QStringLiteral("Input/output error")});
    QVERIFY_THROWS_EXCEPTION(LinkWriteError, rig.run(kSerial, ExecutorRig::ask(0, "x")));
    QVERIFY(!rig.executor->busy());
}

void TestSerialExecutor::writeTimeout_data()
{
    QTest::addColumn<QVariant>("baud");
    QTest::addColumn<int>("timeoutMs");

    QTest::newRow("10 bytes at 9600") << QVariant(9600) << 1011;
    QTest::newRow("absent means 115200") << QVariant() << 1001;
    QTest::newRow("0 means 115200") << QVariant(0) << 1001;
    QTest::newRow("negative means 115200") << QVariant(-9600) << 1001;
    QTest::newRow("10 bytes at 1200") << QVariant(1200) << 1084;
}

void TestSerialExecutor::writeTimeout()
{
    QFETCH(QVariant, baud);
    QFETCH(int, timeoutMs);

    ExecutorRig rig;
    DatecsEmulator printer;
    DeviceRecord device = ExecutorRig::record(kSerial, "datecs");
    if (baud.isValid())
        device.insert("baud_rate", baud);
    rig.addOnLine(device, &printer);
    rig.run(kSerial, ExecutorRig::ask(0x4A)); // a classic frame without data is 10 bytes
    QCOMPARE(rig.serial.log.size(), 1);
    QCOMPARE(rig.serial.log[0].bytes.size(), 10);
    QCOMPARE(rig.serial.log[0].timeoutMs, timeoutMs);
}

void TestSerialExecutor::shortWriteStillWaits()
{
    ExecutorRig rig(fast());
    ScriptedDevice printer;
    printer.onEveryWrite = {{QByteArray::fromHex("01 2B 21 4A 04 80 80 80 80 80 80 05 30 30 30 30 03"), 10}};
    rig.addOnLine(ExecutorRig::record(kSerial, "datecs"), &printer);
    // The line took 3 bytes of 10; the printer answers anyway (its reply is scripted).
    rig.serial.forcedResults.append(SerialWriteResult{true, 3, {}});
    ConsoleCapture console;
    QCoro::Task<CommandResult> task = rig.executor->handleAsk(kSerial, ExecutorRig::ask(0x4A));
    printer.receive("x"); // stands in for the bytes that made it through
    const CommandResult result = awaitTask(task);
    QVERIFY(console.lines.contains(QStringLiteral("[Executor] SHORT WRITE 3/10 bytes to DEV-1")));
    QCOMPARE(result.value("status").toString(), QStringLiteral("OK"));
}

void TestSerialExecutor::writeErrorIsGenericError()
{
    ExecutorRig rig;
    DatecsEmulator printer;
    rig.addOnLine(ExecutorRig::record(kSerial, "datecs"), &printer);
    rig.serial.forcedResults.append(SerialWriteResult{false, 0, QStringLiteral("Input/output error")});
    ConsoleCapture console;
    QCOMPARE(rig.run(kSerial, ExecutorRig::ask(0x4A)), CommandResults::_errorAck(kSerial, "datecs"));
    QCOMPARE(console.lines.last(), QStringLiteral("[Executor] Execute error for DEV-1: Input/output error"));
    QCOMPARE(printer.stream.subscribers(), 0);
}

void TestSerialExecutor::replyReader_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("log"); // a line that must appear ("" for none)
    QTest::addColumn<QByteArray>("answer"); // checked when not null

    const QByteArray syn(1, '\x16');
    const QByteArray reply = QByteArray::fromHex("01 2B 21 4A 04 80 80 80 80 80 80 05 30 30 30 30 03");
    // The reply time-out is 150 ms here.
    QTest::newRow("SYN keeps the datecs printer waited for")
        << "datecs" << Script{{syn, 100}, {syn, 100}, {syn, 100}, {syn, 100}, {reply, 100}} << "OK" << QString()
        << QByteArray();
    QTest::newRow("SYN then NAK") << "datecs" << Script{{syn + syn, 10}, {QByteArray("\x16\x15", 2), 10}} << "ERROR"
                                  << "[Executor] NAK(0x15) — device rejected frame. If device is DP-25MX or similar, enable "
                                     "\"Datecs X protocol\" in device settings (datecs_x = true)."
        << QByteArray();
    QTest::newRow("SYN without a frame runs out") << "datecs" << Script{{syn, 100}, {syn, 100}} << "ERROR"
                                                  << "[Executor] _readResponse TIMEOUT — no complete frame received "
                                                     "(vendor=datecs buffer=0b started=false)"
        << QByteArray();
    QTest::newRow("SYN after the frame began does not help")
        << "datecs" << Script{{reply.left(3), 10}, {syn, 100}, {syn, 100}} << "ERROR"
        << "[Executor] _readResponse TIMEOUT — no complete frame received (vendor=datecs buffer=4b started=true)"
        << QByteArray();
    QTest::newRow("SYN only counts for datecs") << "eltrade" << Script{{syn, 100}, {syn, 100}, {reply, 100}} << "ERROR"
                                                << QString()
        << QByteArray();
    QTest::newRow("noise before the frame, split") << "datecs"
                                                   << Script{{QByteArray("\xff\x00", 2) + reply.left(5), 5}, {reply.mid(5), 5}}
                                                   << "OK" << QString()
        << QByteArray();
    QTest::newRow("late bytes after the frame are ignored")
        << "datecs" << Script{{reply + QByteArray::fromHex("01 02 03"), 5}} << "OK" << QString()
        << QByteArray();
    // Found by fuzzing: SYNs were stripped from the whole chunk that held the frame's start, so a
    // 0x16 inside the reply vanished and the fields after it shifted.
    const QByteArray synInData = QByteArray::fromHex("01 2D 21 4A 16 42 04 80 80 80 80 80 80 05 30 30 30 30 03");
    QTest::newRow("0x16 inside the frame is data") << "datecs" << Script{{syn + synInData, 5}} << "OK" << QString()
                                                   << QByteArray("\x16" "B");
}

void TestSerialExecutor::replyReader()
{
    QFETCH(QString, vendor);
    QFETCH(Script, script);
    QFETCH(QString, status);
    QFETCH(QString, log);
    QFETCH(QByteArray, answer);

    ExecutorRig rig(fast());
    ScriptedDevice printer;
    printer.onEveryWrite = script;
    rig.addOnLine(ExecutorRig::record(kSerial, vendor), &printer);
    ConsoleCapture console;
    const CommandResult result = rig.run(kSerial, ExecutorRig::ask(0x4A));
    QCOMPARE(result.value("status").toString(), status);
    if (!log.isEmpty())
        QVERIFY2(console.lines.contains(log), qPrintable(console.lines.join(u'\n')));
    if (status == u"OK")
        QCOMPARE(result.value("status_bytes"), bytes(QByteArray(6, '\x80')));
    else
        QCOMPARE(result.value("status_bytes"), QVariantList());
    if (!answer.isNull())
        QCOMPARE(result.value("answer"), bytes(answer));
    QCOMPARE(printer.stream.subscribers(), 0);
}

void TestSerialExecutor::tremol_data()
{
    QTest::addColumn<QList<QByteArray>>("clear");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("log");

    QTest::newRow("ready") << QList<QByteArray>{} << "ok" << QString();
    QTest::newRow("busy") << QList<QByteArray>(5, QByteArray("\x45")) << "not_ready"
                          << "[Executor] Tremol clear failed for DEV-1 (notReady)";
    QTest::newRow("silent") << QList<QByteArray>(5, QByteArray()) << "ok" << "[Executor] Tremol clear failed for DEV-1 (silent)";
}

void TestSerialExecutor::tremol()
{
    QFETCH(QList<QByteArray>, clear);
    QFETCH(QString, message);
    QFETCH(QString, log);

    ExecutorRig rig(fast());
    TremolEmulator printer;
    printer.clearScript = clear;
    printer.answers.insert(0x20, {QByteArray("\x80\x80\x88", 3), {}});
    rig.addOnLine(ExecutorRig::record(kSerial, "tremol"), &printer);
    ConsoleCapture console;
    const CommandResult result = rig.run(kSerial, ExecutorRig::ask(0x20));
    QCOMPARE(result.value("message").toString(), message);
    QCOMPARE(result.value("vendor").toString(), QStringLiteral("tremol"));
    if (log.isEmpty()) {
        QCOMPARE(result.value("status").toString(), QStringLiteral("OK"));
        QCOMPARE(result.value("answer"), bytes("\x80\x80\x88"));
        QCOMPARE(printer.requests.size(), 1);
        QCOMPARE(printer.requests[0].nbl, 0x37);
        QVERIFY(printer.requests[0].checksumOk);
        QCOMPARE(printer.writes.first(), QByteArray(1, '\x09')); // cleared before the frame
    } else {
        QCOMPARE(result.value("status").toString(), QStringLiteral("ERROR"));
        QVERIFY(printer.requests.isEmpty());
        QVERIFY(console.lines.contains(log));
    }
}

void TestSerialExecutor::payTerminal_data()
{
    QTest::addColumn<QByteArray>("garbage");
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<bool>("withEvents");
    QTest::addColumn<bool>("eventsInOwnChunks");
    QTest::addColumn<int>("st");
    QTest::addColumn<bool>("corrupt");
    QTest::addColumn<QString>("status");

    QTest::newRow("plain") << QByteArray() << 0 << false << true << 0 << false << "OK";
    QTest::newRow("garbage and split chunks") << QByteArray("\x01\x02\x03", 3) << 3 << false << true << 0 << false << "OK";
    QTest::newRow("events first") << QByteArray() << 0 << true << true << 0 << false << "OK";
    QTest::newRow("events and response in one chunk") << QByteArray() << 0 << true << false << 0 << false << "OK";
    QTest::newRow("events, split in pieces") << QByteArray("\x7f") << 4 << true << true << 0 << false << "OK";
    QTest::newRow("reader error") << QByteArray() << 0 << false << true << 5 << false << "ERROR";
    QTest::newRow("checksum mismatch") << QByteArray() << 0 << false << true << 0 << true << "ERROR";
}

void TestSerialExecutor::payTerminal()
{
    QFETCH(QByteArray, garbage);
    QFETCH(int, chunkSize);
    QFETCH(bool, withEvents);
    QFETCH(bool, eventsInOwnChunks);
    QFETCH(int, st);
    QFETCH(bool, corrupt);
    QFETCH(QString, status);

    ExecutorRig rig(fast());
    PayTerminalEmulator terminal;
    terminal.garbage = garbage;
    terminal.chunkSize = chunkSize;
    terminal.responseData = QByteArray("APPROVED");
    terminal.status = quint8(st);
    terminal.corruptChecksum = corrupt;
    terminal.eventsInOwnChunks = eventsInOwnChunks;
    if (withEvents)
        terminal.events = {{0x21, QByteArray("card")}, {0x22, QByteArray()}};
    rig.addOnLine(ExecutorRig::record(kSerial, "borica", "pos"), &terminal);

    ConsoleCapture console;
    const CommandResult result = rig.run(kSerial, ExecutorRig::ask(0x40, "12"));
    QCOMPARE(terminal.requests.size(), 1);
    QVERIFY(terminal.requests[0].checksumOk);
    QCOMPARE(terminal.requests[0].data, QByteArray("12"));
    QCOMPARE(result.value("status").toString(), status);
    QCOMPARE(result.value("vendor").toString(), QStringLiteral("pay_terminal"));
    QCOMPARE(result.value("status_bytes"), QVariantList{st});
    QCOMPARE(result.value("answer"), corrupt ? QVariantList() : bytes("APPROVED"));
    if (withEvents) {
        QVERIFY(console.lines.contains(
            QStringLiteral("[Executor] POS event cmd=0x21 len=4 — discarded, still waiting for the response")));
    }
    // The pay terminal frames draw on the device's sequence counter as well.
    QCOMPARE(rig.executor->_nextIter(kSerial, "pay_terminal"), 0x24);
}

void TestSerialExecutor::refusesWhatCannotBeFramed_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("datecsX");
    QTest::addColumn<qint64>("cmd");
    QTest::addColumn<int>("dataLength");
    QTest::addColumn<QString>("reason");

    // Cut to fit, these codes would make the printer run another fiscal command (346 = 0x15A
    // would go out as 0x5A), and these lengths would wrap into a malformed frame.
    QTest::newRow("classic code above one byte") << "datecs" << "serial" << false << qint64(346) << 0
                                                 << "Datecs CMD 346 does not fit in one byte";
    QTest::newRow("classic negative code") << "datecs" << "serial" << false << qint64(-1) << 0
                                           << "Datecs CMD -1 does not fit in one byte";
    QTest::newRow("classic data past the LEN byte") << "datecs" << "serial" << false << qint64(0x4A) << 220
                                                    << "Datecs DATA is 220 bytes; the LEN byte holds at most 219";
    QTest::newRow("other vendors share the classic frame") << "eltrade" << "serial" << false << qint64(300) << 0
                                                           << "Datecs CMD 300 does not fit in one byte";
    QTest::newRow("X code above four digits") << "datecs" << "serial" << true << qint64(0x10000) << 0
                                              << "Datecs X CMD 65536 does not fit in four hexadecimal digits";
    QTest::newRow("X negative code") << "datecs" << "serial" << true << qint64(-2) << 0
                                     << "Datecs X CMD -2 does not fit in four hexadecimal digits";
    QTest::newRow("X data past LEN") << "datecs" << "serial" << true << qint64(0x4A) << 65494
                                     << "Datecs X DATA is 65494 bytes; LEN holds at most 65493";
    QTest::newRow("Tremol code above one byte") << "tremol" << "serial" << false << qint64(300) << 0
                                                << "Tremol CMD 300 does not fit in one byte";
    QTest::newRow("Tremol negative code") << "tremol" << "serial" << false << qint64(-5) << 0
                                          << "Tremol CMD -5 does not fit in one byte";
    QTest::newRow("Tremol data past the LEN byte") << "tremol" << "serial" << false << qint64(0x20) << 221
                                                   << "Tremol DATA is 221 bytes; the LEN byte holds at most 220";
    QTest::newRow("pay terminal code above one byte") << "borica" << "pos" << false << qint64(256) << 0
                                                      << "POS CMD 256 does not fit in one byte";
}

void TestSerialExecutor::refusesWhatCannotBeFramed()
{
    QFETCH(QString, vendor);
    QFETCH(QString, type);
    QFETCH(bool, datecsX);
    QFETCH(qint64, cmd);
    QFETCH(int, dataLength);
    QFETCH(QString, reason);

    ExecutorRig rig(fast());
    DatecsEmulator device(datecsX);
    rig.addOnLine(ExecutorRig::record(kSerial, vendor, type, {{"datecs_x", datecsX}}), &device);
    ConsoleCapture console;
    const CommandResult result = rig.run(kSerial, ExecutorRig::ask(cmd, QByteArray(dataLength, 'A')));
    QCOMPARE(result, CommandResults::_errorAck(kSerial, SerialExecutor::protocolOf(*rig.executor->device(kSerial))));
    QCOMPARE(console.lines, QStringList{"[Executor] Build error for DEV-1: " + reason});
    QVERIFY(rig.serial.log.isEmpty()); // nothing reached the device, not even a Tremol idle check
}

void TestSerialExecutor::largestFramesFit_data()
{
    QTest::addColumn<bool>("datecsX");
    QTest::addColumn<qint64>("cmd");
    QTest::addColumn<int>("dataLength");
    QTest::addColumn<QByteArray>("header"); // the frame's LEN and CMD fields as sent

    QTest::newRow("classic") << false << qint64(0xFF) << 219 << QByteArray("\xFF\x21\xFF");
    QTest::newRow("X") << true << qint64(0xFFFF) << 65493
                       << DatecsFraming::_hexBytes(0xFFFF, 4) + '\x21' + DatecsFraming::_hexBytes(0xFFFF, 4);
}

void TestSerialExecutor::largestFramesFit()
{
    QFETCH(bool, datecsX);
    QFETCH(qint64, cmd);
    QFETCH(int, dataLength);
    QFETCH(QByteArray, header);

    ExecutorRig rig(fast());
    DatecsEmulator device(datecsX);
    rig.addOnLine(ExecutorRig::record(kSerial, "datecs", "serial", {{"datecs_x", datecsX}}), &device);
    rig.run(kSerial, ExecutorRig::ask(cmd, QByteArray(dataLength, 'A')));
    QCOMPARE(rig.serial.log.size(), 1);
    QCOMPARE(rig.serial.log.at(0).bytes.mid(1, header.size()), header);
}

void TestSerialExecutor::deadlinesNeverEndEarly_data()
{
    QTest::addColumn<QString>("wait");
    QTest::addColumn<int>("limitMs"); // the least time the wait may take

    QTest::newRow("reply time-out") << "reply" << 150;
    QTest::newRow("Printec acknowledgement, three tries") << "printecAck" << 3 * 60;
    QTest::newRow("Printec answer") << "printecAnswer" << 150;
}

void TestSerialExecutor::deadlinesNeverEndEarly()
{
    QFETCH(QString, wait);
    QFETCH(int, limitMs);

    // A coarse timer may fire up to 5 % early; whether it does depends on where the wait falls on
    // the timer grid, so several rounds.
    for (int round = 0; round < 8; ++round) {
        ExecutorTimings timings = fast();
        timings.printecAckWait = 60ms;
        QElapsedTimer clock;
        if (wait == u"reply") {
            ExecutorRig rig(timings);
            DatecsEmulator printer;
            printer.mode = DatecsEmulator::Mode::silent;
            rig.addOnLine(ExecutorRig::record(kSerial, "datecs"), &printer);
            clock.start();
            QCOMPARE(rig.run(kSerial, ExecutorRig::ask(0x4A)).value("status").toString(), QStringLiteral("ERROR"));
        } else {
            PrintecEmulator terminal;
            terminal.acknowledge = wait == u"printecAnswer";
            terminal.script = [](const QByteArray &) { return QList<QByteArray>(); }; // never answers
            PrintecExchange exchange(&terminal.stream, [&terminal](const QByteArray &b) { terminal.receive(b); }, true,
                                     timings);
            clock.start();
            const PrintecExchange::Outcome outcome = awaitTask(exchange.run(Printec::handshake(1), 150ms));
            QVERIFY(!outcome.ok());
        }
        const qint64 took = clock.nsecsElapsed();
        QVERIFY2(took >= qint64(limitMs) * 1'000'000, qPrintable(QStringLiteral("%1 ns").arg(took)));
    }
}

void TestSerialExecutor::printecHandshakeNumbers()
{
    ExecutorRig rig;
    PrintecEmulator terminal;
    rig.addOnLine(ExecutorRig::record(kSerial, "dsk", "pos"), &terminal);
    ConsoleCapture quiet;
    QStringList numbers;
    for (int i = 0; i < 1000; ++i) {
        const CommandResult result = rig.run(kSerial, ExecutorRig::ask(0));
        QCOMPARE(result.value("status").toString(), QStringLiteral("OK"));
        numbers.append(QString::fromLatin1(terminal.messages.last().mid(9, 3)));
    }
    QCOMPARE(numbers.at(0), QStringLiteral("001"));
    QCOMPARE(numbers.at(1), QStringLiteral("002"));
    QCOMPARE(numbers.at(998), QStringLiteral("999"));
    QCOMPARE(numbers.at(999), QStringLiteral("001"));
    QCOMPARE(terminal.messages.first(), QByteArray("101000999001\x1cMTEST0100"));
}

void TestSerialExecutor::printecAnswers_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("log");

    QTest::newRow("answer") << "answer" << "ok" << QByteArray("101100000042\x1c" "APPROVED") << 0
                            << "[Printec] ← 101100000042<FS>APPROVED → ACK";
    QTest::newRow("declined still OK") << "declined" << "ok" << QByteArray("101100005042\x1c" "DECLINED") << 5 << QString();
    QTest::newRow("hold") << "hold" << "ok" << QByteArray("101100000042\x1c" "APPROVED") << 0
                          << "[Printec] ← HOLD 101001000042 → ACK + reply";
    QTest::newRow("wrong number first") << "wrong number" << "ok" << QByteArray("101100000042\x1c" "APPROVED") << 0
                                        << "[Printec] ← answer to #041, waiting for #042: 101100000041<FS>APPROVED";
    QTest::newRow("bad LRC, then repeated") << "bad lrc" << "ok" << QByteArray("101100000042\x1c" "APPROVED") << 0
                                            << "[Printec] ← bad LRC 101100000042<FS>APPROVED → NAK";
    QTest::newRow("unreadable, then answer") << "unreadable" << "ok" << QByteArray("101100000042\x1c" "APPROVED") << 0
                                             << "[Printec] ← unreadable HELLO → ACK, ignored";
    QTest::newRow("three NAKs") << "nak" << "terminal did not acknowledge after 3 tries" << QByteArray() << 0
                                << "[Executor] Printec DEV-1: terminal did not acknowledge after 3 tries";
    QTest::newRow("NAK twice, then ACK") << "nak twice" << "ok" << QByteArray("101100000042\x1c" "APPROVED") << 0
                                         << "[Printec] → 101000999042<FS>MTEST0100 (try 3)";
}

void TestSerialExecutor::printecAnswers()
{
    QFETCH(QString, scenario);
    QFETCH(QString, message);
    QFETCH(QByteArray, answer);
    QFETCH(int, code);
    QFETCH(QString, log);

    ExecutorRig rig; // the real acknowledgement wait: three NAKs must not take 9 seconds
    PrintecEmulator terminal;
    rig.addOnLine(ExecutorRig::record(kSerial, "DSK", "pos"), &terminal);
    const QByteArray request("101000999042\x1cMTEST0100");
    const QByteArray answer42 = PrintecEmulator::answerTo(request);
    if (scenario == u"declined")
        terminal.script = [](const QByteArray &r) { return QList<QByteArray>{PrintecEmulator::frame(PrintecEmulator::answerTo(r, "005", {}, "DECLINED"))}; };
    if (scenario == u"hold") {
        terminal.script = [](const QByteArray &) { return QList<QByteArray>{PrintecEmulator::frame(PrintecEmulator::holdRequest("042"))}; };
        terminal.afterHoldReply = {PrintecEmulator::frame(answer42)};
    }
    if (scenario == u"wrong number") {
        terminal.script = [](const QByteArray &r) {
            return QList<QByteArray>{PrintecEmulator::frame(PrintecEmulator::answerTo(r, "000", "041")),
                                     PrintecEmulator::frame(PrintecEmulator::answerTo(r))};
        };
    }
    if (scenario == u"bad lrc") {
        terminal.script = [](const QByteArray &r) {
            return QList<QByteArray>{PrintecEmulator::frame(PrintecEmulator::answerTo(r), true),
                                     PrintecEmulator::frame(PrintecEmulator::answerTo(r))};
        };
    }
    if (scenario == u"unreadable") {
        terminal.script = [](const QByteArray &r) {
            return QList<QByteArray>{QByteArray("\x00\x07", 2) + PrintecEmulator::frame("HELLO"), PrintecEmulator::frame(PrintecEmulator::answerTo(r))};
        };
    }
    if (scenario == u"nak")
        terminal.nakFirst = 3;
    if (scenario == u"nak twice")
        terminal.nakFirst = 2;

    ConsoleCapture console;
    QElapsedTimer elapsed;
    elapsed.start();
    const CommandResult result = rig.run(kSerial, ExecutorRig::ask(0, request));
    QCOMPARE(result.value("message").toString(), message);
    QCOMPARE(result.value("vendor").toString(), QStringLiteral("pay_terminal"));
    if (message == u"ok") {
        QCOMPARE(result.value("status").toString(), QStringLiteral("OK"));
        QCOMPARE(result.value("answer"), bytes(answer));
        QCOMPARE(result.value("status_bytes"), QVariantList{code});
    } else {
        QCOMPARE(result.value("status").toString(), QStringLiteral("ERROR"));
        QCOMPARE(result.value("answer").toString(), QStringLiteral("{}"));
        QCOMPARE(terminal.messages.size(), 3); // three writes
        QVERIFY(elapsed.elapsed() < 3000);     // each NAK ends its try at once
    }
    if (!log.isEmpty())
        QVERIFY2(console.lines.contains(log), qPrintable(console.lines.join(u'\n')));
    if (scenario == u"hold")
        QCOMPARE(terminal.messages.at(1), QByteArray("101101000042")); // the hold reply
    if (scenario == u"bad lrc")
        QCOMPARE(terminal.controls, QByteArray("\x15\x06", 2));
    // Every good message of the terminal was acknowledged.
    if (scenario == u"wrong number")
        QCOMPARE(terminal.controls, QByteArray("\x06\x06", 2));
    QCOMPARE(terminal.stream.subscribers(), 0);
}

void TestSerialExecutor::printecRefusesHeaderless()
{
    ExecutorRig rig;
    PrintecEmulator terminal;
    rig.addOnLine(ExecutorRig::record(kSerial, "dsk", "pos"), &terminal);
    ConsoleCapture console;
    const CommandResult result = rig.run(kSerial, ExecutorRig::ask(0, "HELLO"));
    QCOMPARE(result.value("message").toString(), QStringLiteral("Printec message has no valid 12-character header"));
    QCOMPARE(result.value("status").toString(), QStringLiteral("ERROR"));
    QVERIFY(terminal.writes.isEmpty());
    QVERIFY(console.lines.contains(QStringLiteral("[Executor] Printec DEV-1: Printec message has no valid 12-character header")));

    // A keep-alive failure stays quiet.
    Ask probe = ExecutorRig::ask(0, "HELLO");
    probe.insert("__keepalive__", true);
    console.lines.clear();
    rig.run(kSerial, probe);
    QVERIFY(!console.contains(QStringLiteral("Printec")));
}

void TestSerialExecutor::printecWait_data()
{
    QTest::addColumn<QVariant>("timeout");
    QTest::addColumn<bool>("keepAlive");
    QTest::addColumn<int>("seconds");

    QTest::newRow("60 gives 55") << QVariant(60) << false << 55;
    QTest::newRow("8 stays 8") << QVariant(8) << false << 8;
    QTest::newRow("10 stays 10") << QVariant(10) << false << 10;
    QTest::newRow("11 gives 6") << QVariant(11) << false << 6;
    QTest::newRow("text 120") << QVariant(QStringLiteral("120")) << false << 115;
    QTest::newRow("fraction is cut") << QVariant(8.9) << false << 8;
    QTest::newRow("absent: 600 less 5") << QVariant() << false << 595;
    QTest::newRow("unparseable: 600 less 5") << QVariant(QStringLiteral("soon")) << false << 595;
    QTest::newRow("zero: 600 less 5") << QVariant(0) << false << 595;
    QTest::newRow("probe") << QVariant(60) << true << 5;
}

void TestSerialExecutor::printecWait()
{
    QFETCH(QVariant, timeout);
    QFETCH(bool, keepAlive);
    QFETCH(int, seconds);

    Ask ask;
    if (timeout.isValid())
        ask.insert("timeout", timeout);
    QCOMPARE(SerialExecutor::printecWait(ask, keepAlive), std::chrono::milliseconds(std::chrono::seconds(seconds)));
}

void TestSerialExecutor::fiscalTestMode()
{
    FiscalSimulator::setEnabledForTesting(true);
    // No link at all: nothing may reach one.
    SerialExecutor executor({}, nullptr);
    executor.updateDevices(FiscalSimulator::virtualDevices());
    ConsoleCapture console;
    QCoro::Task<CommandResult> task = executor.handleAsk(QStringLiteral("TEST-DATECS-MX"), ExecutorRig::ask(0x5A, "\t"));
    const CommandResult result = awaitTask(task);
    FiscalSimulator::setEnabledForTesting(false);

    QCOMPARE(result.value("status").toString(), QStringLiteral("OK"));
    QCOMPARE(result.value("vendor").toString(), QStringLiteral("datecs"));
    QCOMPARE(result.value("status_bytes").toList().size(), 8);
    QVERIFY(!result.value("answer").toList().isEmpty());
    QCOMPARE(console.lines.size(), 1);
    QVERIFY(console.lines[0].startsWith(QStringLiteral("[FiscalSim] TEST-DATECS-MX (datecs_mx) cmd=0x5a data=1b → ")));
    QVERIFY(!executor.busy());
}

void TestSerialExecutor::executorGoneWhileWaiting()
{
    ExecutorRig rig(fast());
    DatecsEmulator printer;
    printer.mode = DatecsEmulator::Mode::silent;
    rig.addOnLine(ExecutorRig::record(kSerial, "datecs"), &printer);
    QCoro::Task<CommandResult> running = rig.executor->handleAsk(kSerial, ExecutorRig::ask(0x4A));
    QCoro::Task<CommandResult> queued = rig.executor->handleAsk(kSerial, ExecutorRig::ask(0x4A));
    rig.executor.reset();
    // Both still end, with an error, and nothing touches the dead executor.
    QCOMPARE(awaitTask(queued).value("status").toString(), QStringLiteral("ERROR"));
    QCOMPARE(awaitTask(running).value("status").toString(), QStringLiteral("ERROR"));
    QCOMPARE(printer.writes.size(), 1);
}

void TestSerialExecutor::failureText_data()
{
    QTest::addColumn<CommandResult>("result");
    QTest::addColumn<QString>("text");
    QTest::newRow("OK") << CommandResults::deviceReply(QStringLiteral("S"), QStringLiteral("datecs"), QByteArray("x"), QStringLiteral("OK"), QByteArray())
                        << QString();
    QTest::newRow("no link") << CommandResults::_notConnectedAck(QStringLiteral("S"), QStringLiteral("datecs"))
                             << QStringLiteral("The device's line is not open");
    QTest::newRow("Tremol not ready") << CommandResults::_notReadyAck(QStringLiteral("S")) << QStringLiteral("The device is not ready");
    QTest::newRow("no or no readable reply") << CommandResults::_errorAck(QStringLiteral("S"), QStringLiteral("datecs"))
                                             << QStringLiteral("No valid answer from the device in time");
    QTest::newRow("a message of its own") << CommandResults::printerError(QStringLiteral("S"), QStringLiteral("printer is offline"))
                                          << QStringLiteral("printer is offline");
}

void TestSerialExecutor::failureText()
{
    QFETCH(CommandResult, result);
    QFETCH(QString, text);
    QCOMPARE(CommandResults::failureText(result), text);
}

QTEST_GUILESS_MAIN(TestSerialExecutor)
#include "tst_serialexecutor.moc"
