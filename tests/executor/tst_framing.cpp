#include "ConsoleCapture.h"
#include "FiscalEmulators.h"
#include "executor/framing/Datecs.h"
#include "executor/framing/PayTerminal.h"
#include "executor/framing/Printec.h"
#include "executor/framing/Tremol.h"

#include <QCoro/QCoroTask>
#include <QtTest>

using namespace std::chrono_literals;

class TestFraming : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void frameVectors_data();
    void frameVectors();
    void hexBytes();
    void sequenceCycles_data();
    void sequenceCycles();
    void parseDatecs_data();
    void parseDatecs();
    void discoveryExtraction();
    void parseTremol_data();
    void parseTremol();
    void escapes_data();
    void escapes();
    void posRefusals_data();
    void posRefusals();
    void posUndocumentedCommandWarns();
    void posReassembly_data();
    void posReassembly();
    void posEventThenResponseInOneChunk();
    void printecPieces();
    void printecHeader_data();
    void printecHeader();
    void tremolClear_data();
    void tremolClear();
};

void TestFraming::frameVectors_data()
{
    QTest::addColumn<QString>("builder");
    QTest::addColumn<int>("seq");
    QTest::addColumn<int>("cmd");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("datecs classic 0x4A") << "datecs" << 0x21 << 0x4A << QString()
                                         << QByteArray::fromHex("01 24 21 4A 05 30 30 39 34 03");
    QTest::newRow("datecs X 0x5A with 0x09") << "datecsX" << 0x23 << 0x5A << QStringLiteral("\t")
                                             << QByteArray::fromHex("01 30 30 32 3B 23 30 30 35 3A 09 05 30 31 3C 3D 03");
    QTest::newRow("tremol status") << "tremol" << 0x37 << 0x20 << QString()
                                   << QByteArray::fromHex("02 23 37 20 33 34 0A");
    QTest::newRow("tremol with escape") << "tremol" << 0x38 << 0x2E << QStringLiteral("A__c0a__B")
                                        << QByteArray::fromHex("02 26 38 2E 41 0A 42 33 39 0A");
    QTest::newRow("pos probe") << "pos" << 0 << 0x3D << QString(QChar(0)) << QByteArray::fromHex("3E 3D 00 00 01 00 02");
    QTest::newRow("pos discovery") << "pos" << 0 << 0x3D << QStringLiteral("\x06")
                                   << QByteArray::fromHex("3E 3D 00 00 01 06 04");
    QTest::newRow("pos external internet") << "pos" << 0 << 0x40 << QStringLiteral("12")
                                           << QByteArray::fromHex("3E 40 00 00 02 31 32 7F");
    QTest::newRow("pos escape") << "pos" << 0 << 0x40 << QStringLiteral("__c31__2")
                                << QByteArray::fromHex("3E 40 00 00 02 31 32 7F");
    QTest::newRow("printec handshake 1")
        << "printec" << 1 << 0 << QString()
        << QByteArray::fromHex("02 31 30 31 30 30 30 39 39 39 30 30 31 1c 4d 54 45 53 54 30 31 30 30 03 4d");
}

void TestFraming::frameVectors()
{
    QFETCH(QString, builder);
    QFETCH(int, seq);
    QFETCH(int, cmd);
    QFETCH(QString, data);
    QFETCH(QByteArray, expected);

    QByteArray frame;
    if (builder == u"datecs")
        frame = DatecsFraming::_buildDatecs(seq, cmd, data);
    else if (builder == u"datecsX")
        frame = DatecsFraming::_buildDatecsX(seq, cmd, data);
    else if (builder == u"tremol")
        frame = TremolFraming::_buildTremol(seq, cmd, data);
    else if (builder == u"pos")
        frame = PayTerminalFraming::_buildPos(cmd, data).frame;
    else
        frame = Printec::frame(Printec::handshake(seq)).value();
    QCOMPARE(frame.toHex(' '), expected.toHex(' '));
}

void TestFraming::hexBytes()
{
    QCOMPARE(DatecsFraming::_hexBytes(0x01CD, 4), QByteArray::fromHex("30 31 3C 3D"));
    QCOMPARE(DatecsFraming::_hexBytes(0x94, 4), QByteArrayLiteral("0094"));
    QCOMPARE(DatecsFraming::_hexBytes(0xAF, 2), QByteArray::fromHex("3A 3F"));
    // A value wider than the field keeps its low digits; the frame keeps its length.
    QCOMPARE(DatecsFraming::_hexBytes(0x12345, 4), QByteArrayLiteral("2345"));
}

void TestFraming::sequenceCycles_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");

    QTest::newRow("datecs") << "datecs" << 0x21 << 0x7E;
    QTest::newRow("tremol") << "tremol" << 0x37 << 0x90;
    QTest::newRow("pay terminal") << "pay_terminal" << 0x23 << 0xF0;
    QTest::newRow("eltrade") << "eltrade" << 0x23 << 0xF0;
}

void TestFraming::sequenceCycles()
{
    QFETCH(QString, protocol);
    QFETCH(int, first);
    QFETCH(int, last);

    int value = DatecsFraming::_iterSeed(protocol);
    QList<int> seen;
    const int cycle = last - first + 1;
    for (int i = 0; i < cycle + 1; ++i) {
        value = DatecsFraming::_iterAdvance(value, protocol);
        seen.append(value);
    }
    QCOMPARE(seen.first(), first);
    QCOMPARE(seen.at(cycle - 1), last);
    QCOMPARE(seen.at(cycle), first); // frame cycle+1 wraps around (the 95th Datecs frame is 0x21)
    // A stored value from another protocol's range falls back to the restart value.
    QCOMPARE(DatecsFraming::_iterAdvance(0xF0, protocol), first);
}

void TestFraming::parseDatecs_data()
{
    QTest::addColumn<bool>("x");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("statusBytes");

    QTest::newRow("classic, 13 bytes") << false << QByteArray::fromHex("01 2B 21 4A 04 80 80 80 80 05 30 30 03")
                                       << QByteArray() << QByteArray();
    QTest::newRow("classic, two data bytes, BCC not checked")
        << false << QByteArray::fromHex("01 2D 21 4A 41 42 04 80 81 82 83 84 85 05 3F 3F 3F 3F 03")
        << QByteArray("AB") << QByteArray::fromHex("80 81 82 83 84 85");
    QTest::newRow("classic, no data") << false << QByteArray::fromHex("01 2B 21 4A 04 80 81 82 83 84 85 05 30 30 30 30 03")
                                      << QByteArray() << QByteArray::fromHex("80 81 82 83 84 85");
    QTest::newRow("X, 15 bytes") << true << QByteArray::fromHex("01 30 30 30 30 21 30 30 34 3A 04 05 30 30 03")
                                 << QByteArray() << QByteArray();
    QTest::newRow("X, error code and data")
        << true << QByteArray::fromHex("01 30 30 33 37 21 30 30 35 3A 30 09 41 09 04 80 81 82 83 84 85 86 87 05 30 30 30 30 03")
        << QByteArray("0\tA\t") << QByteArray::fromHex("80 81 82 83 84 85 86 87");
}

void TestFraming::parseDatecs()
{
    QFETCH(bool, x);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, statusBytes);

    const Response reply = x ? DatecsFraming::_parseDatecsX(frame) : DatecsFraming::_parseDatecs(frame);
    QCOMPARE(reply.status, QStringLiteral("OK"));
    QCOMPARE(reply.answer, answer);
    QCOMPARE(reply.statusBytes, statusBytes);
}

void TestFraming::discoveryExtraction()
{
    // A classic reply: data from offset 4 up to the last 0x05.
    const QByteArray classic = QByteArray::fromHex("01 2D 21 5A 41 42 04 80 80 80 80 80 80 05 30 30 30 30 03");
    QCOMPARE(DatecsFraming::_parseDatecs1(classic).value(), QByteArray::fromHex("41 42 04 80 80 80 80 80 80"));
    QVERIFY(!DatecsFraming::_parseDatecs1(classic.mid(1)).has_value());       // no 0x01 in front
    QVERIFY(!DatecsFraming::_parseDatecs1(QByteArray::fromHex("01 2D 21 05 41 42 43 44 45 03")).has_value());
    QVERIFY(!DatecsFraming::_parseDatecs1(QByteArray::fromHex("01 05 03")).has_value()); // too short

    const QByteArray x = QByteArray::fromHex("01 30 30 33 37 21 30 30 35 3A 30 09 04 80 80 80 80 80 80 80 80 05 30 30 30 30 03");
    QCOMPARE(DatecsFraming::_parseDatecs4(x).value(), QByteArray::fromHex("30 09 04 80 80 80 80 80 80 80 80"));
    QVERIFY(!DatecsFraming::_parseDatecs4(classic.left(15)).has_value());
}

void TestFraming::parseTremol_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("statusBytes");

    QTest::newRow("nothing") << QByteArray() << "ERROR" << QByteArray() << QByteArray();
    QTest::newRow("ACK reply") << QByteArray::fromHex("06 37 80 80 34 34 0A") << "OK" << QByteArray()
                               << QByteArray::fromHex("80 80");
    QTest::newRow("short ACK") << QByteArray::fromHex("06 37 0A") << "OK" << QByteArray() << QByteArray();
    QTest::newRow("data reply of 7 bytes") << QByteArray::fromHex("02 23 37 20 30 30 0A") << "OK" << QByteArray()
                                           << QByteArray();
    QTest::newRow("data reply") << QByteArray::fromHex("02 25 37 20 41 42 30 30 0A") << "OK" << QByteArray("AB")
                                << QByteArray();
}

void TestFraming::parseTremol()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, status);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, statusBytes);

    const Response reply = TremolFraming::_parseTremol(bytes);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.answer, answer);
    QCOMPARE(reply.statusBytes, statusBytes);
}

void TestFraming::escapes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expanded");

    QTest::newRow("plain") << "ABC" << "ABC";
    QTest::newRow("lower and upper case") << "__c0a____c0A__" << QStringLiteral("\n\n");
    QTest::newRow("high byte") << "x__cff__y" << QStringLiteral("x\u00ffy");
    QTest::newRow("not hexadecimal") << "__c0g__" << "__c0g__";
    QTest::newRow("three digits") << "__c123__" << "__c123__";
    QTest::newRow("unterminated") << "__c12_" << "__c12_";
}

void TestFraming::escapes()
{
    QFETCH(QString, text);
    QFETCH(QString, expanded);
    QCOMPARE(TremolFraming::expandEscapes(text), expanded);
}

void TestFraming::posRefusals_data()
{
    QTest::addColumn<qint64>("cmd");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("error");

    QTest::newRow("command 256") << qint64(256) << QString() << "POS CMD 256 does not fit in one byte";
    QTest::newRow("negative command") << qint64(-1) << QString() << "POS CMD -1 does not fit in one byte";
    QTest::newRow("70000 characters") << qint64(0x40) << QString(70000, u'A')
                                      << "POS DATA is 70000 bytes; LH LL holds at most 65535";
    QTest::newRow("code unit 0x100") << qint64(0x40) << QStringLiteral("A\u0100") << "POS DATA holds code unit 256 above 0xFF";
}

void TestFraming::posRefusals()
{
    QFETCH(qint64, cmd);
    QFETCH(QString, data);
    QFETCH(QString, error);

    const PayTerminalFraming::Built built = PayTerminalFraming::_buildPos(cmd, data);
    QCOMPARE(built.error, error);
    QVERIFY(built.frame.isEmpty());
}

void TestFraming::posUndocumentedCommandWarns()
{
    ConsoleCapture console;
    const PayTerminalFraming::Built built = PayTerminalFraming::_buildPos(0, QString());
    QCOMPARE(built.frame, QByteArray::fromHex("3E 00 00 00 00 3E"));
    QCOMPARE(console.lines, QStringList{QStringLiteral(
        "[Executor] POS CMD is 0x00, which is not a documented command (0x3D Borica / 0x40 External internet)")});
    // 65535 characters still fit.
    QCOMPARE(PayTerminalFraming::_buildPos(0x40, QString(65535, u'A')).frame.size(), 65535 + 6);
}

void TestFraming::posReassembly_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<int>("completesAt"); // index of the chunk that completes; -1 none
    QTest::addColumn<QString>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("statusBytes");
    QTest::addColumn<QString>("log"); // a line that must appear

    const QByteArray ok = QByteArray::fromHex("3E 00 00 00 02 41 42 3F");
    QTest::newRow("response") << QList<QByteArray>{ok} << 0 << "OK" << QByteArray("AB") << QByteArray(1, '\0') << QString();
    QTest::newRow("garbage, split in three")
        << QList<QByteArray>{QByteArray::fromHex("FF 01 3E 00"), QByteArray::fromHex("00 00 02"), QByteArray::fromHex("41 42 3F")}
        << 2 << "OK" << QByteArray("AB") << QByteArray(1, '\0') << QString();
    QTest::newRow("only garbage") << QList<QByteArray>{QByteArray::fromHex("01 02 03")} << -1 << QString() << QByteArray()
                                  << QByteArray() << QString();
    QTest::newRow("status error") << QList<QByteArray>{QByteArray::fromHex("3E 00 05 00 02 41 42 3A")} << 0 << "ERROR"
                                  << QByteArray("AB") << QByteArray(1, '\x05')
                                  << "[Executor] POS ST=0x5 (5) — reader reported an error";
    QTest::newRow("checksum mismatch") << QList<QByteArray>{QByteArray::fromHex("3E 00 00 00 02 41 42 40")} << 0 << "ERROR"
                                       << QByteArray() << QByteArray(1, '\0')
                                       << "[Executor] POS CSUM mismatch: got 0x40, computed 0x3f over 8 bytes";
    QTest::newRow("event, then response in a later chunk")
        << QList<QByteArray>{QByteArray::fromHex("3E 21 00 00 01 07 19"), ok} << 1 << "OK" << QByteArray("AB")
        << QByteArray(1, '\0') << "[Executor] POS event cmd=0x21 len=1 — discarded, still waiting for the response";
}

void TestFraming::posReassembly()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(int, completesAt);
    QFETCH(QString, status);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, statusBytes);
    QFETCH(QString, log);

    ConsoleCapture console;
    PosReassembler reader;
    std::optional<Response> reply;
    int at = -1;
    for (int i = 0; i < chunks.size() && !reply; ++i) {
        reply = reader.feed(chunks.at(i));
        at = i;
    }
    if (completesAt < 0) {
        QVERIFY(!reply);
        QCOMPARE(reader.buffered(), 0); // garbage without a start byte is dropped
        return;
    }
    QVERIFY(reply);
    QCOMPARE(at, completesAt);
    QCOMPARE(reply->status, status);
    QCOMPARE(reply->answer, answer);
    QCOMPARE(reply->statusBytes, statusBytes);
    if (!log.isEmpty())
        QVERIFY2(console.lines.contains(log), qPrintable(console.lines.join(u'\n')));
}

void TestFraming::posEventThenResponseInOneChunk()
{
    // A terminal may put an event and the response into one chunk; the response must not wait
    // for a further chunk that never comes.
    PosReassembler reader;
    const std::optional<Response> reply =
        reader.feed(QByteArray::fromHex("3E 21 00 00 01 07 19 3E 00 00 00 02 41 42 3F"));
    QVERIFY(reply);
    QCOMPARE(reply->status, QStringLiteral("OK"));
    QCOMPARE(reply->answer, QByteArray("AB"));
}

void TestFraming::printecPieces()
{
    QCOMPARE(Printec::_num(1), QStringLiteral("001"));
    QCOMPARE(Printec::_num(999), QStringLiteral("999"));
    QCOMPARE(Printec::_num(1000), QStringLiteral("001"));
    QCOMPARE(Printec::_num(1998), QStringLiteral("999"));
    QCOMPARE(Printec::handshake(42), QByteArray("101000999042\x1cMTEST0100"));
    QCOMPARE(Printec::lrc("101101000042"), quint8(0x05));

    QString error;
    QVERIFY(!Printec::frame(QByteArray("101000999001\n"), &error));
    QCOMPARE(error, QStringLiteral("Printec message byte 0x0a is outside 0x20–0x7F"));
    QVERIFY(!Printec::frame(QByteArray("10100099900\x80"), &error));
    QCOMPARE(error, QStringLiteral("Printec message byte 0x80 is outside 0x20–0x7F"));
    QVERIFY(Printec::frame(QByteArray("\x7f\x1c ")));

    QCOMPARE(Printec::show(QByteArray::fromHex("02 41 1C 7E 7F 00 06 15 03")), QStringLiteral("<STX>A<FS>~<7f><00><ACK><NAK><ETX>"));
    QCOMPARE(Printec::duration(595s), QStringLiteral("0:09:55.000000"));
    QCOMPARE(Printec::duration(3725s + 1500ms), QStringLiteral("1:02:06.500000"));
}

void TestFraming::printecHeader_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("isResponse");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("number");

    QTest::newRow("handshake") << QByteArray("101000999007\x1cM") << true << false << "00" << "999" << "007";
    QTest::newRow("answer, header only") << QByteArray("101100123042") << true << true << "00" << "123" << "042";
    QTest::newRow("hold") << QByteArray("101001000042") << true << false << "01" << "000" << "042";
    QTest::newRow("11 characters") << QByteArray("10100099900") << false << false << "" << "" << "";
    QTest::newRow("direction 2") << QByteArray("101200999001") << false << false << "" << "" << "";
    QTest::newRow("letter in number") << QByteArray("10100099900A") << false << false << "" << "" << "";
}

void TestFraming::printecHeader()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, valid);
    QFETCH(bool, isResponse);
    QFETCH(QString, kind);
    QFETCH(QString, code);
    QFETCH(QString, number);

    const std::optional<PrintecHeader> header = PrintecHeader::parse(message);
    QCOMPARE(header.has_value(), valid);
    if (!valid)
        return;
    QCOMPARE(header->prefix, QStringLiteral("101"));
    QCOMPARE(header->isResponse, isResponse);
    QCOMPARE(header->kind, kind);
    QCOMPARE(header->code, code);
    QCOMPARE(header->number, number);
}

void TestFraming::tremolClear_data()
{
    QTest::addColumn<QList<QByteArray>>("script");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("checks");

    QTest::newRow("idle at once") << QList<QByteArray>{} << "ready" << 1;
    QTest::newRow("busy byte then idle in one chunk") << QList<QByteArray>{QByteArray("\x45\x40")} << "ready" << 1;
    QTest::newRow("busy twice, then idle")
        << QList<QByteArray>{QByteArray("\x45"), QByteArray("\x41")} << "ready" << 3;
    QTest::newRow("busy five times") << QList<QByteArray>(5, QByteArray("\x45")) << "notReady" << 5;
    QTest::newRow("busy once, then silent")
        << QList<QByteArray>{QByteArray("\x4F"), {}, {}, {}, {}} << "notReady" << 5;
    QTest::newRow("silent") << QList<QByteArray>(5, QByteArray()) << "silent" << 5;
    QTest::newRow("other bytes are not busy") << QList<QByteArray>(5, QByteArray("\x30\x50")) << "silent" << 5;
}

void TestFraming::tremolClear()
{
    QFETCH(QList<QByteArray>, script);
    QFETCH(QString, outcome);
    QFETCH(int, checks);

    TremolEmulator printer;
    printer.clearScript = script;
    printer.replyDelayMs = 5;
    ExecutorTimings timings;
    timings.tremolListen = 60ms;
    timings.tremolPause = 20ms;

    QElapsedTimer elapsed;
    elapsed.start();
    const TremolClear result = QCoro::waitFor(TremolFraming::_tremolClear(
        [&printer](const QByteArray &bytes) { printer.receive(bytes); }, &printer.stream, timings));
    QCOMPARE(tremolClearName(result), outcome);
    QCOMPARE(printer.clearChecks, checks);
    QCOMPARE(printer.writes, QList<QByteArray>(checks, QByteArray(1, '\x09')));
    if (outcome != u"ready") // five listens and five pauses
        QVERIFY(elapsed.elapsed() >= 5 * (60 + 20) - 10);
    // The listener is gone: later bytes reach nobody.
    QCOMPARE(printer.stream.subscribers(), 0);
}

QTEST_GUILESS_MAIN(TestFraming)
#include "tst_framing.moc"
