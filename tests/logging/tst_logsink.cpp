#include "ConsoleCapture.h"
#include "TempEnvironment.h"
#include "logging/DebugPrint.h"
#include "logging/LogSink.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
// 2024-03-05 14:07:09 local time, as microseconds since the epoch.
qint64 fixedMoment(int micros)
{
    const QDateTime at(QDate(2024, 3, 5), QTime(14, 7, 9));
    return at.toMSecsSinceEpoch() * 1000 + micros;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList fileLines(const QString &path)
{
    QStringList lines = QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void appendBytes(const QString &path, qint64 count)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    QByteArray filler(count, 'x');
    for (qsizetype i = 99; i < filler.size(); i += 100)
        filler[i] = '\n';
    QCOMPARE(file.write(filler), count);
}
} // namespace

class TestLogSink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stampFormat_data();
    void stampFormat();
    void linesAreStampedSplitAndBatched();
    void installTwiceWritesOneBanner();
    void linesPrintedRightAfterInstallFollowTheBannerInOrder();
    void rotationBoundary_data();
    void rotationBoundary();
    void rotationReplacesOlderGeneration();
    void nothingWrittenAfterClose();
    void openFailureReportsOnConsoleAndBoundsHeldLines();
    void longLinesCut_data();
    void longLinesCut();
    void filesOwnerOnly_data();
    void filesOwnerOnly();
    void controlCharactersEscaped_data();
    void controlCharactersEscaped();
};

void TestLogSink::stampFormat_data()
{
    QTest::addColumn<int>("micros");
    QTest::addColumn<QString>("expected");
    QTest::newRow("whole second") << 0 << QStringLiteral("2024-03-05T14:07:09.000");
    QTest::newRow("milliseconds only") << 123000 << QStringLiteral("2024-03-05T14:07:09.123");
    QTest::newRow("with microseconds") << 123456 << QStringLiteral("2024-03-05T14:07:09.123456");
    QTest::newRow("single microsecond") << 1 << QStringLiteral("2024-03-05T14:07:09.000001");
}

void TestLogSink::stampFormat()
{
    QFETCH(int, micros);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromLatin1(LogSink::formatStamp(fixedMoment(micros))), expected);
}

void TestLogSink::linesAreStampedSplitAndBatched()
{
    TempEnvironment env;
    ConsoleCapture console;
    const QString path = env.root() + QStringLiteral("/logs/test.log");
    LogSink sink(path);
    sink.setClock([] { return fixedMoment(250000); });
    sink.install();

    debugPrint(QStringLiteral("[Test] first\n\nsecond"));
    debugPrint(QString());
    // A print only queues: nothing reaches the disk before the timer's tick.
    QCOMPARE(readAll(path), QByteArray());
    QTRY_COMPARE(fileLines(path).size(), 3);

    const QStringList lines = fileLines(path);
    QVERIFY(lines[0].startsWith(QStringLiteral("2024-03-05T14:07:09.250 [Logs] ──── session start · pid ")));
    QVERIFY(lines[0].contains(QStringLiteral(" · linux · ")));
    QCOMPARE(lines[1], QStringLiteral("2024-03-05T14:07:09.250 [Test] first"));
    QCOMPARE(lines[2], QStringLiteral("2024-03-05T14:07:09.250 second"));
    QVERIFY(!readAll(path).contains('\r'));
    // The console still sees every message as printed, the empty one included.
    QVERIFY(console.lines.contains(QStringLiteral("[Test] first\n\nsecond")));
    QVERIFY(console.lines.contains(QString()));
}

void TestLogSink::installTwiceWritesOneBanner()
{
    TempEnvironment env;
    ConsoleCapture console;
    const QString path = env.root() + QStringLiteral("/one.log");
    LogSink sink(path);
    sink.install();
    sink.install();
    debugPrint(QStringLiteral("[Test] once"));
    QTRY_VERIFY(readAll(path).contains("[Test] once"));
    QCOMPARE(readAll(path).count("session start"), 1);
    // One hook: the line reached the console once.
    QCOMPARE(console.lines.count(QStringLiteral("[Test] once")), 1);
}

void TestLogSink::linesPrintedRightAfterInstallFollowTheBannerInOrder()
{
    TempEnvironment env;
    ConsoleCapture console;
    const QString path = env.root() + QStringLiteral("/order.log");
    LogSink sink(path);
    sink.install();
    for (int i = 0; i < 500; ++i)
        debugPrint(QStringLiteral("[Test] line %1").arg(i));
    QTRY_COMPARE(fileLines(path).size(), 501);
    const QStringList lines = fileLines(path);
    QVERIFY(lines[0].contains(QStringLiteral("session start")));
    for (int i = 0; i < 500; ++i)
        QVERIFY2(lines[i + 1].endsWith(QStringLiteral(" [Test] line %1").arg(i)), qPrintable(lines[i + 1]));
}

void TestLogSink::rotationBoundary_data()
{
    QTest::addColumn<qint64>("sizeAfterFlush");
    QTest::addColumn<bool>("rotated");
    QTest::newRow("exactly the limit") << LogSink::maxBytes << true;
    QTest::newRow("one byte less") << LogSink::maxBytes - 1 << false;
    QTest::newRow("past the limit") << LogSink::maxBytes + 50 << true;
}

void TestLogSink::rotationBoundary()
{
    QFETCH(qint64, sizeAfterFlush);
    QFETCH(bool, rotated);

    TempEnvironment env;
    ConsoleCapture console;
    const QString path = env.root() + QStringLiteral("/rot.log");
    LogSink sink(path);
    sink.setClock([] { return fixedMoment(0); });
    sink.install();
    QTRY_VERIFY(QFileInfo(path).size() > 0); // the banner is on disk

    const QString text = QStringLiteral("[Test] edge");
    const qint64 lineBytes = 23 + 1 + text.size() + 1; // stamp, blank, text, newline
    appendBytes(path, sizeAfterFlush - lineBytes - QFileInfo(path).size());
    debugPrint(text);

    const QString older = path + QStringLiteral(".1");
    if (rotated) {
        QTRY_VERIFY(QFile::exists(older));
        QCOMPARE(QFileInfo(older).size(), sizeAfterFlush);
        QVERIFY(readAll(older).endsWith("[Test] edge\n"));
        QCOMPARE(QFileInfo(path).size(), 0);
        // The next batch starts the fresh file.
        debugPrint(QStringLiteral("[Test] after"));
        QTRY_VERIFY(readAll(path).endsWith("[Test] after\n"));
        QCOMPARE(fileLines(path).size(), 1);
    } else {
        QTRY_COMPARE(QFileInfo(path).size(), sizeAfterFlush);
        QVERIFY(readAll(path).endsWith("[Test] edge\n"));
        QVERIFY(!QFile::exists(older));
    }
}

void TestLogSink::rotationReplacesOlderGeneration()
{
    TempEnvironment env;
    ConsoleCapture console;
    const QString path = env.root() + QStringLiteral("/gen.log");
    const QString older = path + QStringLiteral(".1");
    {
        QFile stale(older);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("stale generation\n");
    }
    LogSink sink(path);
    sink.install();
    QTRY_VERIFY(QFileInfo(path).size() > 0);
    appendBytes(path, LogSink::maxBytes);
    debugPrint(QStringLiteral("[Test] push over"));
    QTRY_VERIFY(readAll(older).endsWith("[Test] push over\n"));
    QVERIFY(!readAll(older).contains("stale generation"));
}

void TestLogSink::nothingWrittenAfterClose()
{
    TempEnvironment env;
    ConsoleCapture console;
    const QString path = env.root() + QStringLiteral("/closed.log");
    LogSink sink(path);
    sink.install();
    debugPrint(QStringLiteral("[Test] before close"));
    sink.close();
    // close() wrote what was pending without waiting for a tick.
    QVERIFY(readAll(path).endsWith("[Test] before close\n"));
    const QByteArray atClose = readAll(path);

    debugPrint(QStringLiteral("[Test] after close"));
    QVERIFY(console.contains(QStringLiteral("[Test] after close")));
    QTest::qWait(3 * LogSink::flushIntervalMs); // several ticks' worth: the timer must be gone
    QCOMPARE(readAll(path), atClose);
}

void TestLogSink::openFailureReportsOnConsoleAndBoundsHeldLines()
{
    TempEnvironment env;
    ConsoleCapture console;
    // A folder where the file should be: it cannot be opened for appending.
    const QString path = env.root() + QStringLiteral("/blocked.log");
    QVERIFY(QDir().mkpath(path));
    LogSink sink(path);
    sink.install();
    QVERIFY(console.contains(QStringLiteral("[Logs] Could not open the log file: ")));

    // The bridge runs on; prints still reach the console and memory stays bounded.
    for (int i = 0; i < 3 * LogSink::maxHeldLines; ++i)
        debugPrint(QStringLiteral("[Test] %1").arg(i));
    QVERIFY(console.contains(QStringLiteral("[Test] %1").arg(3 * LogSink::maxHeldLines - 1)));
    QVERIFY(sink.pendingLineCount() >= LogSink::maxHeldLines);
    QVERIFY(sink.pendingLineCount() <= LogSink::maxHeldLines + LogSink::maxHeldLines / 10);
    QVERIFY(QFileInfo(path).isDir());
}

void TestLogSink::longLinesCut_data()
{
    // The stamp and its blank take 24 bytes, which leaves 65,512 for the text of a line.
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("keptBytes"); // of the text; -1: written whole
    QTest::addColumn<qsizetype>("leftOut");   // characters
    QTest::newRow("fills the line exactly") << QString(65512, u'x') << qsizetype(-1) << qsizetype(0);
    QTest::newRow("one byte more") << QString(65513, u'x') << qsizetype(65448) << qsizetype(65);
    QTest::newRow("20 million characters") << QString(20'000'000, u'y') << qsizetype(65448) << qsizetype(19'934'552);
    // Cut before a character that would not fit whole: 1 + 3 × 21815 bytes are kept.
    QTest::newRow("three-byte characters") << u"a"_s + QString(30000, u'€') << qsizetype(65446) << qsizetype(8185);
    // Characters outside the BMP count once: 2 + 4 × 16361 bytes kept of 20002 characters.
    QTest::newRow("four-byte characters") << u"ab"_s + u"😀"_s.repeated(20000) << qsizetype(65446) << qsizetype(3639);
}

void TestLogSink::longLinesCut()
{
    QFETCH(QString, text);
    QFETCH(qsizetype, keptBytes);
    QFETCH(qsizetype, leftOut);
    TempEnvironment env;
    const QString path = env.root() + QStringLiteral("/long.log");
    {
        ConsoleCapture console;
        LogSink sink(path);
        sink.setClock([] { return fixedMoment(0); });
        sink.install();
        debugPrint(text + QStringLiteral("\n[Test] next"));
        sink.close();
    }
    const QList<QByteArray> lines = readAll(path).split('\n');
    QCOMPARE(lines.size(), 4); // banner, the long line, the next one, and the end
    const QByteArray line = lines.at(1);
    QCOMPARE(lines.at(2), QByteArray("2024-03-05T14:07:09.000 [Test] next"));
    QVERIFY(line.startsWith("2024-03-05T14:07:09.000 "));
    QVERIFY2(line.size() <= LogSink::maxLineBytes, qPrintable(QString::number(line.size())));
    const QByteArray written = line.mid(24);
    const QByteArray whole = text.toUtf8();
    if (keptBytes < 0) {
        QCOMPARE(written, whole);
        return;
    }
    const QByteArray marker = QStringLiteral("… (%1 characters left out)").arg(leftOut).toUtf8();
    QCOMPARE(written.size(), keptBytes + marker.size());
    QCOMPARE(written.first(keptBytes), whole.first(keptBytes));
    QCOMPARE(written.sliced(keptBytes), marker);
}

void TestLogSink::filesOwnerOnly_data()
{
    QTest::addColumn<bool>("leftByOlderBuild"); // a world-readable log is already there
    QTest::newRow("new file") << false;
    QTest::newRow("file left readable for all") << true;
}

void TestLogSink::filesOwnerOnly()
{
    QFETCH(bool, leftByOlderBuild);
    constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                | QFileDevice::ReadOther | QFileDevice::WriteOther;
    TempEnvironment env;
    ConsoleCapture console;
    const QString path = env.root() + QStringLiteral("/private.log");
    if (leftByOlderBuild) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("[Test] from before\n");
        QVERIFY(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                   | QFileDevice::ReadOther));
    }
    LogSink sink(path);
    sink.install();
    QTRY_VERIFY(readAll(path).contains("session start"));
    QCOMPARE(QFileInfo(path).permissions() & others, QFileDevice::Permissions());
    QVERIFY(QFileInfo(path).permissions() & QFileDevice::ReadOwner);

    // The rotated copy and the fresh file after it.
    appendBytes(path, LogSink::maxBytes);
    debugPrint(QStringLiteral("[Test] push over"));
    QTRY_VERIFY(QFile::exists(path + QStringLiteral(".1")));
    debugPrint(QStringLiteral("[Test] after"));
    QTRY_VERIFY(readAll(path).contains("[Test] after"));
    QCOMPARE(QFileInfo(path + QStringLiteral(".1")).permissions() & others, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(path).permissions() & others, QFileDevice::Permissions());
}

void TestLogSink::controlCharactersEscaped_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("written"); // the file lines' text after the stamp
    QTest::addColumn<QString>("console");     // what debugPrint hands the console
    const QString colourAndClear = u"[Socket] register \x1b[31mSN-1\x1b[0m\x1b]0;pwned\x07\x1b[2J"_s;
    QTest::newRow("ESC sequences in a serial_id")
        << colourAndClear << QStringList{u"[Socket] register \\x1B[31mSN-1\\x1B[0m\\x1B]0;pwned\\x07\\x1B[2J"_s}
        << u"[Socket] register \\x1B[31mSN-1\\x1B[0m\\x1B]0;pwned\\x07\\x1B[2J"_s;
    QTest::newRow("tab kept") << u"[Edi] a\tb"_s << QStringList{u"[Edi] a\tb"_s} << u"[Edi] a\tb"_s;
    QTest::newRow("NUL, backspace, DEL")
        << u"[Executor] x"_s + QChar(0) + u"\by\x7f"_s << QStringList{u"[Executor] x\\x00\\x08y\\x7F"_s}
        << u"[Executor] x\\x00\\x08y\\x7F"_s;
    QTest::newRow("C1 CSI") << u"[Share] \u009b2J"_s << QStringList{u"[Share] \\x9B2J"_s} << u"[Share] \\x9B2J"_s;
    QTest::newRow("lone carriage return overwrites nothing")
        << u"[App] done\rfake"_s << QStringList{u"[App] done\\x0Dfake"_s} << u"[App] done\\x0Dfake"_s;
    QTest::newRow("CR LF is a line break")
        << u"[App] one\r\ntwo\r\n"_s << QStringList{u"[App] one"_s, u"two"_s} << u"[App] one\ntwo\n"_s;
    QTest::newRow("printable text as it is")
        << u"[Logs] ──── café · €"_s << QStringList{u"[Logs] ──── café · €"_s} << u"[Logs] ──── café · €"_s;
}

void TestLogSink::controlCharactersEscaped()
{
    QFETCH(QString, message);
    QFETCH(QStringList, written);
    QFETCH(QString, console);
    TempEnvironment env;
    const QString path = env.root() + QStringLiteral("/controls.log");
    ConsoleCapture capture;
    {
        LogSink sink(path);
        sink.setClock([] { return fixedMoment(0); });
        sink.install();
        debugPrint(message);
        // Not every message comes through debugPrint: Qt's own warnings reach the hook raw.
        qt_message_output(QtWarningMsg, QMessageLogContext(), message);
        sink.close();
    }
    QStringList expected;
    for (int copy = 0; copy < 2; ++copy)
        for (const QString &line : written)
            expected << u"2024-03-05T14:07:09.000 "_s + line;
    QCOMPARE(fileLines(path).mid(1), expected);
    const QByteArray bytes = readAll(path);
    for (const char byte : bytes)
        QVERIFY2(uchar(byte) >= 0x20 || byte == '\t' || byte == '\n', qPrintable(QString::number(uchar(byte))));
    QVERIFY(capture.lines.contains(console));
}

QTEST_GUILESS_MAIN(TestLogSink)
#include "tst_logsink.moc"
