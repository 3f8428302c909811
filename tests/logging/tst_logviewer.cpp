#include "TempEnvironment.h"
#include "logging/LogLine.h"
#include "logging/LogSink.h"
#include "logging/LogTail.h"
#include "logging/LogViewState.h"
#include "logging/LogViewerLock.h"
#include "platform/OwnerLock.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(std::optional<QDateTime>)

namespace {
void append(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    QCOMPARE(file.write(bytes), bytes.size());
}

void replace(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QStringList texts(const QList<LogLine> &lines)
{
    QStringList list;
    for (const LogLine &line : lines)
        list.append(line.text);
    return list;
}

QByteArray stamped(int number)
{
    return "2024-03-05T14:07:09.123 [Socket] line " + QByteArray::number(number) + '\n';
}

QList<LogLine> numberedLines(int from, int count, const QString &tag = QStringLiteral("Socket"))
{
    QList<LogLine> lines;
    for (int i = from; i < from + count; ++i)
        lines.append(LogLine::parse(QStringLiteral("2024-03-05T14:07:09.123 [%1] line %2").arg(tag).arg(i)));
    return lines;
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
} // namespace

class TestLogViewer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void tailCarriesALineSplitAcrossTwoTicks();
    void tailOfALargeFileStartsWithinItsLast128KiB();
    void tailFollowsRotationTruncationAndReplacement();
    void tailReadsANewGenerationFromItsBeginning_data();
    void tailReadsANewGenerationFromItsBeginning();
    void tailOfAMissingOrUnreadableFile();
    void tailDoesNotWaitOnAFifo();
    void tailCutsOverlongLines_data();
    void tailCutsOverlongLines();
    void tailReadsABoundedAmountAndCatchesUp();
    void tailParsesOnlyTheLinesTheReaderKeeps();
    void keptLinesAreBoundedAndFiltered();
    void pausedLinesAreHeldBackBoundedAndDrained();
    void statusAndTexts();
    void lockDecision_data();
    void lockDecision();
    void lockIsReleasedOnlyByItsOwner();
};

void TestLogViewer::parse_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("timeText");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tag");

    QTest::newRow("milliseconds") << "2024-03-05T14:07:09.123 [Socket] Login success" << "14:07:09.123"
                                  << "[Socket] Login success" << "Socket";
    // The milliseconds are those written, not rounded up by the microseconds.
    QTest::newRow("microseconds") << "2024-03-05T14:07:09.999999 [Executor] done" << "14:07:09.999"
                                  << "[Executor] done" << "Executor";
    QTest::newRow("other ISO shape") << "2024-03-05T14:07:09 [App] started" << "14:07:09.000" << "[App] started"
                                     << "App";
    QTest::newRow("no stamp") << "[Socket] raw" << "" << "[Socket] raw" << "Socket";
    QTest::newRow("first word no date") << "xT1 hello" << "" << "xT1 hello" << "";
    QTest::newRow("impossible date") << "2024-13-05T14:07:09.123 [App] x" << "" << "2024-13-05T14:07:09.123 [App] x"
                                     << "";
    // A tag without an entry in the colour table is still a tag.
    QTest::newRow("tag with no colour") << "2024-03-05T14:07:09.123 [Edi] sent a.xml" << "14:07:09.123"
                                        << "[Edi] sent a.xml" << "Edi";
    QTest::newRow("not a tag word") << "2024-03-05T14:07:09.123 [Socket 2] x" << "14:07:09.123" << "[Socket 2] x"
                                    << "";
    QTest::newRow("empty text after stamp") << "2024-03-05T14:07:09.123 " << "14:07:09.123" << "" << "";
    QTest::newRow("tab after stamp") << "2024-03-05T14:07:09.123\t[App] tabbed" << "14:07:09.123" << "[App] tabbed"
                                     << "App";
    QTest::newRow("stamp alone") << "2024-03-05T14:07:09.123" << "" << "2024-03-05T14:07:09.123" << "";
}

void TestLogViewer::parse()
{
    QFETCH(QString, line);
    QFETCH(QString, timeText);
    QFETCH(QString, text);
    QFETCH(QString, tag);

    const LogLine parsed = LogLine::parse(line);
    QCOMPARE(parsed.timeText(), timeText);
    QCOMPARE(parsed.time().has_value(), !timeText.isEmpty());
    QCOMPARE(parsed.text, text);
    QCOMPARE(parsed.tag, tag);
    if (parsed.time()) {
        QCOMPARE(parsed.time()->date(), QDate(2024, 3, 5));
        QCOMPARE(parsed.time()->timeSpec(), Qt::LocalTime);
    }

    // Read from the file's bytes, the line is the same.
    const LogLine fromBytes = LogLine::parse(QByteArrayView(line.toUtf8()));
    QCOMPARE(fromBytes.timeText(), timeText);
    QCOMPARE(fromBytes.text, text);
    QCOMPARE(fromBytes.tag, tag);
    QCOMPARE(fromBytes.time(), parsed.time());
}

void TestLogViewer::tailCarriesALineSplitAcrossTwoTicks()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quillmarsh.log"));
    LogTail tail(path);
    QVERIFY(tail.read().isEmpty()); // no file yet

    // "é" split between its two bytes as well: the line is decoded whole.
    append(path, "2024-03-05T14:07:09.123 [Socket] first\n2024-03-05T14:07:09.124 [Socket] caf\xC3");
    QCOMPARE(texts(tail.read()), QStringList{QStringLiteral("[Socket] first")});
    append(path, "\xA9 au lait\n  \n");
    const QList<LogLine> second = tail.read();
    QCOMPARE(texts(second), QStringList{QStringLiteral("[Socket] café au lait")});
    QCOMPARE(second.first().timeText(), QStringLiteral("14:07:09.124"));
    QVERIFY(tail.read().isEmpty());
}

void TestLogViewer::tailOfALargeFileStartsWithinItsLast128KiB()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quillmarsh.log"));
    QByteArray content;
    int number = 0;
    while (content.size() < 3 * 1000 * 1000)
        content += stamped(number++);
    replace(path, content);

    LogTail tail(path);
    const QList<LogLine> lines = tail.read();
    // Exactly the lines after the first line break inside the last 131,072 bytes.
    const qsizetype windowStart = content.size() - LogTail::initialTailBytes;
    const qsizetype firstWhole = content.indexOf('\n', windowStart) + 1;
    const int expected = int(content.mid(firstWhole).count('\n'));
    QCOMPARE(lines.size(), expected);
    QVERIFY(expected > 1000);
    QCOMPARE(lines.last().text, QStringLiteral("[Socket] line %1").arg(number - 1));
    QCOMPARE(tail.position(), content.size());

    append(path, stamped(number));
    QCOMPARE(texts(tail.read()), QStringList{QStringLiteral("[Socket] line %1").arg(number)});
}

void TestLogViewer::tailFollowsRotationTruncationAndReplacement()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quillmarsh.log"));
    append(path, stamped(1) + stamped(2));
    LogTail tail(path);
    QCOMPARE(tail.read().size(), 2);

    // Rotated the way the sink does it: the batch that crossed the limit is written and the file
    // renamed away at once, a new shorter file begins. The unread lines of the old one come first.
    append(path, stamped(20) + stamped(21));
    QVERIFY(QFile::rename(path, path + QStringLiteral(".1")));
    append(path, stamped(3));
    QCOMPARE(texts(tail.read()), (QStringList{QStringLiteral("[Socket] line 20"), QStringLiteral("[Socket] line 21"),
                                              QStringLiteral("[Socket] line 3")}));

    // Emptied in place and written again.
    replace(path, QByteArray());
    QVERIFY(tail.read().isEmpty());
    append(path, stamped(4));
    QCOMPARE(texts(tail.read()), QStringList{QStringLiteral("[Socket] line 4")});

    // Replaced by a file that has already grown past the old read position.
    replace(path, "2024-03-05T15:00:00.000 [App] new file\n" + stamped(5) + stamped(6));
    QCOMPARE(texts(tail.read()), (QStringList{QStringLiteral("[App] new file"), QStringLiteral("[Socket] line 5"),
                                              QStringLiteral("[Socket] line 6")}));
    QVERIFY(tail.read().isEmpty());
}

void TestLogViewer::tailReadsANewGenerationFromItsBeginning_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("unreadOldLines"); // lines at the old file's end that the tail must still show

    // The sink renames the full file to ".1"; a new one may be past 128 KiB by the next tick.
    QTest::newRow("rotated") << "rotate" << 2;
    // Renaming failed, so the sink emptied the file in place and went on writing.
    QTest::newRow("emptied in place") << "empty" << 0;
    // Another file put in its place, already longer than the old one.
    QTest::newRow("replaced") << "replace" << 0;
}

void TestLogViewer::tailReadsANewGenerationFromItsBeginning()
{
    QFETCH(QString, how);
    QFETCH(int, unreadOldLines);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quillmarsh.log"));
    QByteArray old;
    for (int i = 0; i < 1000; ++i)
        old += stamped(i);
    append(path, old);
    LogTail tail(path);
    QCOMPARE(tail.read().size(), 1000);
    append(path, stamped(1000) + stamped(1001));

    // The new file holds 300 KB of lines, beginning with one the old file never had.
    QByteArray fresh = "2024-03-05T15:00:00.000 [Logs] ---- session start\n";
    QStringList expected;
    for (int i = 0; i < unreadOldLines; ++i)
        expected.append(QStringLiteral("[Socket] line %1").arg(1000 + i));
    expected.append(QStringLiteral("[Logs] ---- session start"));
    for (int i = 5000; fresh.size() < 300 * 1000; ++i) {
        fresh += stamped(i);
        expected.append(QStringLiteral("[Socket] line %1").arg(i));
    }
    if (how == QLatin1String("rotate")) {
        QVERIFY(QFile::rename(path, path + QStringLiteral(".1")));
        append(path, fresh);
    } else if (how == QLatin1String("empty")) {
        replace(path, QByteArray());
        append(path, fresh);
    } else {
        replace(path, fresh);
    }
    QCOMPARE(texts(tail.read()), expected);
    QVERIFY(tail.caughtUp());
    QCOMPARE(tail.position(), fresh.size());
}

void TestLogViewer::tailOfAMissingOrUnreadableFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quillmarsh.log"));
    append(path, stamped(1));
    QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    LogTail tail(path);
    if (QFile(path).open(QIODevice::ReadOnly))
        QSKIP("running with rights that read any file");
    QVERIFY(tail.read().isEmpty());
    QVERIFY(!tail.lastError().isEmpty());
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(tail.read().size(), 1);
    QVERIFY(tail.lastError().isEmpty());
}

void TestLogViewer::tailDoesNotWaitOnAFifo()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quillmarsh.log"));
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

    LogTail tail(path);
    auto reading = std::async(std::launch::async, [&tail] { return tail.read(); });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Free the reader that waits for a writer, so that the test can end.
        const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        reading.wait();
        ::close(writer);
        QFAIL("reading a FIFO in the log file's place waited for a writer");
    }
    QVERIFY(reading.get().isEmpty());
    QVERIFY2(tail.lastError().contains(QStringLiteral("not a regular file")), qPrintable(tail.lastError()));

    // Once a regular file is back in its place, it is read from its beginning.
    QVERIFY(QFile::remove(path));
    append(path, stamped(1));
    QCOMPARE(texts(tail.read()), QStringList{QStringLiteral("[Socket] line 1")});
    QVERIFY(tail.lastError().isEmpty());
}

void TestLogViewer::tailCutsOverlongLines_data()
{
    QTest::addColumn<QByteArray>("character"); // what the long text is made of
    QTest::addColumn<int>("characters");
    QTest::addColumn<int>("pieces"); // appended and read in this many parts

    QTest::newRow("ascii, one read") << QByteArray("x") << 200000 << 1;
    QTest::newRow("two-byte characters, one read") << QByteArray("\xC3\xA9") << 100000 << 1;
    // Carried across reads, never holding more than the limit.
    QTest::newRow("four-byte characters, many reads") << QByteArray("\xF0\x9F\x98\x80") << 60000 << 7;
    QTest::newRow("just at the limit") << QByteArray("x") << int(LogTail::maxLineBytes) - 35 << 3;
}

void TestLogViewer::tailCutsOverlongLines()
{
    QFETCH(QByteArray, character);
    QFETCH(int, characters);
    QFETCH(int, pieces);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quillmarsh.log"));
    const QByteArray prefix = "2024-03-05T14:07:09.123 [Executor] ";
    const QByteArray line = prefix + character.repeated(characters) + '\n';
    LogTail tail(path);
    QVERIFY(tail.read().isEmpty()); // no file yet: the whole file is new
    QList<LogLine> read;
    const qsizetype step = line.size() / pieces + 1;
    for (qsizetype at = 0; at < line.size(); at += step) {
        append(path, line.mid(at, step) + (at + step >= line.size() ? stamped(7) : QByteArray()));
        read += tail.read();
    }
    QCOMPARE(read.size(), 2);
    QCOMPARE(read.last().text, QStringLiteral("[Socket] line 7"));
    QCOMPARE(read.last().cutAt, -1);

    const LogLine &cut = read.first();
    QCOMPARE(cut.tag, QStringLiteral("Executor"));
    QCOMPARE(cut.timeText(), QStringLiteral("14:07:09.123"));
    const QString body = QString::fromUtf8(character);
    if (line.size() - 1 <= LogTail::maxLineBytes) {
        QCOMPARE(cut.cutAt, -1);
        QCOMPARE(cut.text, QStringLiteral("[Executor] ") + body.repeated(characters));
        return;
    }
    // The kept part is whole characters within 64 KiB of the file line; the mark says how many
    // characters are missing, so kept and left out add up to the line.
    QVERIFY(cut.cutAt > 0);
    const QString kept = cut.text.first(cut.cutAt);
    const qsizetype stampBytes = 24; // "{stamp} "
    QVERIFY(stampBytes + kept.toUtf8().size() <= LogTail::maxLineBytes);
    QVERIFY(stampBytes + kept.toUtf8().size() > LogTail::maxLineBytes - 4);
    QVERIFY(kept.startsWith(QStringLiteral("[Executor] ")));
    const qsizetype keptCharacters = kept.mid(11).toUcs4().size();
    QCOMPARE(kept.mid(11), body.repeated(keptCharacters));
    QCOMPARE(cut.text.mid(cut.cutAt), LogLine::cutMark(characters - keptCharacters));
    QCOMPARE(cut.text.mid(cut.cutAt), QStringLiteral("… (%1 characters left out)").arg(characters - keptCharacters));

    // A line the sink cut on writing is known by its mark, too.
    const LogLine sinkCut = LogLine::parse(QStringLiteral("2024-03-05T14:07:09.123 [App] abc… (12 characters left out)"));
    QCOMPARE(sinkCut.cutAt, 9);
    QCOMPARE(LogLine::parse(QStringLiteral("[App] abc (12 characters left out)")).cutAt, -1);
}

void TestLogViewer::tailReadsABoundedAmountAndCatchesUp()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quillmarsh.log"));
    append(path, stamped(0));
    LogTail tail(path);
    QCOMPARE(tail.read().size(), 1);

    // The file grows in place by more than two reads' worth at once.
    const QByteArray filler(1000, 'f');
    QByteArray grown;
    int count = 0;
    while (grown.size() < 2 * LogTail::maxReadBytes + 100000)
        grown += "2024-03-05T14:07:09.123 [Socket] " + QByteArray::number(++count) + ' ' + filler + '\n';
    append(path, grown);

    int next = 1;
    int reads = 0;
    qint64 position = tail.position();
    do {
        const QList<LogLine> lines = tail.read();
        ++reads;
        QVERIFY(tail.position() - position <= LogTail::maxReadBytes);
        position = tail.position();
        for (const LogLine &line : lines) {
            QCOMPARE(line.text, QStringLiteral("[Socket] %1 ").arg(next) + QString::fromLatin1(filler));
            ++next;
        }
    } while (!tail.caughtUp() && reads < 10);
    QCOMPARE(reads, 3);
    QCOMPARE(next, count + 1);
    QVERIFY(tail.read().isEmpty());
}

void TestLogViewer::tailParsesOnlyTheLinesTheReaderKeeps()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quillmarsh.log"));
    QByteArray content;
    for (int i = 0; i < 1000; ++i)
        content += stamped(i) + (i % 3 == 0 ? "  \n" : "");
    append(path, content);
    LogTail tail(path, 100);
    const QList<LogLine> lines = tail.read();
    QCOMPARE(lines.size(), 100);
    QCOMPARE(lines.first().text, QStringLiteral("[Socket] line 900"));
    QCOMPARE(lines.last().text, QStringLiteral("[Socket] line 999"));
    QCOMPARE(tail.linesRead(), 1000); // the blank pieces are no lines
    append(path, stamped(1000));
    QCOMPARE(texts(tail.read()), QStringList{QStringLiteral("[Socket] line 1000")});
    QCOMPARE(tail.linesRead(), 1001);
}

void TestLogViewer::keptLinesAreBoundedAndFiltered()
{
    LogViewState state;
    state.addLines(numberedLines(0, 4000));
    state.addLines(numberedLines(4000, 1500, QStringLiteral("Edi")));
    state.addLines({LogLine::parse(QStringLiteral("no stamp, no tag"))});
    QCOMPARE(state.keptCount(), LogViewState::maxKeptLines);
    QCOMPARE(state.keptLine(0).text, QStringLiteral("[Socket] line 501"));
    QCOMPARE(state.visibleCount(), LogViewState::maxKeptLines);
    QCOMPARE(state.tags(), (QStringList{QStringLiteral("Edi"), QStringLiteral("Socket")}));

    // Hidden tags and the filter (case-insensitive) act together; untagged lines cannot be hidden.
    state.setTagHidden(QStringLiteral("Socket"), true);
    QCOMPARE(state.visibleCount(), 1501);
    state.setFilter(QStringLiteral("LINE 44"));
    QCOMPARE(state.visibleCount(), 100); // Edi lines 4400 to 4499
    QCOMPARE(state.visibleLine(0).text, QStringLiteral("[Edi] line 4400"));
    state.setTagHidden(QStringLiteral("Socket"), false);
    state.setFilter(QStringLiteral("line 50"));
    QCOMPARE(state.visibleCount(), 9 + 100); // Socket 501 to 509, Edi 5000 to 5099
}

void TestLogViewer::pausedLinesAreHeldBackBoundedAndDrained()
{
    LogViewState state;
    state.addLines(numberedLines(0, 10));
    state.setPaused(true);
    state.addLines(numberedLines(10, 30));
    QCOMPARE(state.keptCount(), 10);
    QCOMPARE(state.heldCount(), 30);
    QCOMPARE(state.pauseToolTip(), QStringLiteral("Resume (30 waiting)"));
    state.setPaused(false);
    state.drain();
    QCOMPARE(state.keptCount(), 40);
    QCOMPARE(state.heldCount(), 0);
    QCOMPARE(state.keptLine(39).text, QStringLiteral("[Socket] line 39"));

    // A long selection: only the newest 5,000 wait, and the kept lines stay at 5,000 once drained.
    state.setSelecting(true);
    for (int batch = 0; batch < 4; ++batch)
        state.addLines(numberedLines(40 + batch * 2000, 2000));
    QCOMPARE(state.heldCount(), LogViewState::maxHeldLines);
    state.setSelecting(false);
    state.drain();
    QCOMPARE(state.keptCount(), LogViewState::maxKeptLines);
    QCOMPARE(state.keptLine(LogViewState::maxKeptLines - 1).text, QStringLiteral("[Socket] line 8039"));
    QCOMPARE(state.keptLine(0).text, QStringLiteral("[Socket] line 3040"));
}

void TestLogViewer::statusAndTexts()
{
    LogViewState state;
    QCOMPARE(state.emptyText(), QStringLiteral("Waiting for the first line…"));
    QCOMPARE(state.statusText(), QStringLiteral("0 shown · 0 held"));
    state.addLines(numberedLines(0, 3));
    state.addLines({LogLine::parse(QStringLiteral("plain"))});
    state.setFilter(QStringLiteral("zzz"));
    QCOMPARE(state.emptyText(), QStringLiteral("Nothing matches the filter."));
    state.setFilter(QStringLiteral("line"));
    QCOMPARE(state.copyText(), QStringLiteral("14:07:09.123  [Socket] line 0\n14:07:09.123  [Socket] line 1\n"
                                              "14:07:09.123  [Socket] line 2"));
    state.setFilter(QString());
    QVERIFY(state.copyText().endsWith(QStringLiteral("\n  plain")));

    state.setPaused(true);
    state.addLines(numberedLines(3, 2));
    QCOMPARE(state.statusText(), QStringLiteral("4 shown · 4 held · PAUSED (2 waiting)"));
    state.setSelecting(true);
    QCOMPARE(state.statusText(), QStringLiteral("4 shown · 4 held · PAUSED · SELECTING — new lines wait (2 waiting)"));
    QCOMPARE(state.pauseToolTip(), QStringLiteral("Resume (2 waiting)"));
    state.setPaused(false);
    QCOMPARE(state.pauseToolTip(), QStringLiteral("Pause — nothing is lost"));
    state.setFollowing(false);
    QCOMPARE(state.followToolTip(), QStringLiteral("Not following"));

    state.clear();
    QCOMPARE(state.keptCount(), 0);
    QCOMPARE(state.heldCount(), 0);
    QVERIFY(state.tags().isEmpty());
}

void TestLogViewer::lockDecision_data()
{
    QTest::addColumn<QByteArray>("lockContent"); // "(none)": no lock file; "(own)": this process
    QTest::addColumn<bool>("held");              // a running viewer holds the lock file
    QTest::addColumn<bool>("anotherRuns");

    QTest::newRow("no lock") << QByteArray("(none)") << false << false;
    QTest::newRow("live other viewer") << QByteArray("424242") << true << true;
    QTest::newRow("live other viewer, blanks around") << QByteArray(" 424242\n") << true << true;
    QTest::newRow("stale lock") << QByteArray("424242") << false << false;
    // After a reboot another process may have the id a viewer that ended had.
    QTest::newRow("id now of an unrelated process") << QByteArray("5151") << false << false;
    QTest::newRow("id now of a process of this program") << QByteArray("424242") << false << false;
    QTest::newRow("own id") << QByteArray("(own)") << false << false;
    QTest::newRow("not a number") << QByteArray("viewer") << false << false;
    QTest::newRow("empty") << QByteArray("") << false << false;
}

void TestLogViewer::lockDecision()
{
    QFETCH(QByteArray, lockContent);
    QFETCH(bool, held);
    QFETCH(bool, anotherRuns);

    TempEnvironment env;
    FakeProcessProbe probe;
    ScopedSeam<ProcessProbe> scopedProbe(&probe);
    probe.running.insert(424242);
    probe.others.insert(5151);
    const QByteArray own = QByteArray::number(QCoreApplication::applicationPid());
    if (lockContent == "(own)")
        lockContent = own;

    const QString lockPath = LogViewerLock::defaultPath();
    QCOMPARE(lockPath, env.supportDir() + QStringLiteral("/logs/viewer.lock"));
    // The running viewer holds its file the way the system lets one owner hold it.
    OwnerLock running(lockPath, lockContent);
    if (held)
        QVERIFY(running.take());
    else if (lockContent != "(none)")
        replace(lockPath, lockContent);

    LogViewerLock lock(lockPath, LogSink::raiseMarker());
    QCOMPARE(lock._anotherViewerIsRunning(), anotherRuns);
    if (anotherRuns) {
        QCOMPARE(readText(lockPath).toUtf8(), lockContent);
        QCOMPARE(readText(LogSink::raiseMarker()).toUtf8(), own);
        QVERIFY(LogViewerLock::takeRaiseRequest(LogSink::raiseMarker()));
        QVERIFY(!QFile::exists(LogSink::raiseMarker()));
        QVERIFY(!LogViewerLock::takeRaiseRequest(LogSink::raiseMarker()));
    } else {
        QCOMPARE(readText(lockPath).toUtf8(), own);
        QVERIFY(!QFile::exists(LogSink::raiseMarker()));
    }
}

void TestLogViewer::lockIsReleasedOnlyByItsOwner()
{
    TempEnvironment env;
    const QString lockPath = LogViewerLock::defaultPath();
    const QString marker = LogSink::raiseMarker();
    LogViewerLock lock(lockPath, marker);
    // A request left by a viewer that ended before it saw it is nobody's any more.
    replace(marker, "777");
    QVERIFY(!lock._anotherViewerIsRunning());
    QVERIFY(!QFile::exists(marker));
    // Released, the lock and a request that came too late go.
    replace(marker, "778");
    lock._releaseViewerLock();
    QVERIFY(!QFile::exists(lockPath));
    QVERIFY(!QFile::exists(marker));

    // Deleted and taken by another viewer meanwhile: not ours to delete.
    QVERIFY(!lock._anotherViewerIsRunning());
    QVERIFY(QFile::remove(lockPath));
    OwnerLock other(lockPath, "424242");
    QVERIFY(other.take());
    lock._releaseViewerLock();
    QCOMPARE(readText(lockPath), QStringLiteral("424242"));
}

QTEST_GUILESS_MAIN(TestLogViewer)
#include "tst_logviewer.moc"
