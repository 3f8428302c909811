#include "ConsoleCapture.h"
#include "edi/EdiLedger.h"
#include "edi/EdiPaths.h"

#include <QtTest>

using namespace Qt::Literals::StringLiterals;
using Verdict = EdiLedger::Verdict;

Q_DECLARE_METATYPE(EdiLedger::Verdict)

namespace {
const QDateTime kStart{QDate(2025, 3, 1), QTime(14, 5, 9)};

FileSystemOps::FileStatus statusOfSize(qint64 size)
{
    return FileSystemOps::FileStatus{size, 1000, 2000};
}

// A ledger on a clock the test moves.
struct ClockedLedger
{
    QDateTime now = kStart;
    EdiLedger ledger{[this] { return now; }};

    // The path as two passes in a row find it unchanged: due for a send.
    void settle(const QString &path, qint64 size = 10)
    {
        ledger.look(path, statusOfSize(size), now);
        ledger.look(path, statusOfSize(size), now);
    }
    void fail(const QString &path, bool refused, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            ledger.noteFailure(path, EdiPaths::lastComponent(path), u"bad"_s, refused);
    }
};
} // namespace

class TestEdiLedger : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void backOff_data();
    void backOff();
    void verdicts_data();
    void verdicts();
    void deliveredFiles_data();
    void deliveredFiles();
    void forgetRefusalReachesPathsUnderIt_data();
    void forgetRefusalReachesPathsUnderIt();
    void failingFilesCountsOnlyUnderRoot_data();
    void failingFilesCountsOnlyUnderRoot();
    void deliveryResolvesReportedFailures_data();
    void deliveryResolvesReportedFailures();
    void forgetUnseen_data();
    void forgetUnseen();
    void undeliveredLinesAreThrottled();
    void durationText_data();
    void durationText();
};

void TestEdiLedger::backOff_data()
{
    QTest::addColumn<QList<bool>>("failures"); // each failure: refused or not delivered
    QTest::addColumn<bool>("failing");
    QTest::addColumn<bool>("exhausted");
    QTest::addColumn<int>("waitSeconds"); // -1: no time set

    QTest::newRow("never failed") << QList<bool>{} << false << false << -1;
    QTest::newRow("not delivered") << QList<bool>{false} << true << false << 60;
    QTest::newRow("not delivered three times") << QList<bool>{false, false, false} << true << false << 60;
    QTest::newRow("one refusal") << QList<bool>{true} << true << false << 60;
    QTest::newRow("three refusals double twice") << QList<bool>{true, true, true} << true << false << 240;
    QTest::newRow("eleventh refusal waits 1024 min") << QList<bool>(11, true) << true << false << 1024 * 60;
    QTest::newRow("twelfth refusal exhausts") << QList<bool>(12, true) << true << true << -1;
    QTest::newRow("not delivered after refusals") << QList<bool>{true, true, false} << true << false << 60;
    QTest::newRow("refused after not delivered") << QList<bool>{false, false, true} << true << false << 60;
}

void TestEdiLedger::backOff()
{
    QFETCH(QList<bool>, failures);
    QFETCH(bool, failing);
    QFETCH(bool, exhausted);
    QFETCH(int, waitSeconds);

    ClockedLedger l;
    const QString path = u"/edi/order.xml"_s;
    l.settle(path);
    for (bool refused : failures)
        l.fail(path, refused);

    const std::optional<EdiNextAttempt> next = l.ledger.nextAttempt(path);
    QCOMPARE(next.has_value(), failing);
    if (!next)
        return;
    QCOMPARE(next->exhausted, exhausted);
    QCOMPARE(next->at, waitSeconds < 0 ? std::optional<QDateTime>() : std::optional(kStart.addSecs(waitSeconds)));
    // The pass agrees: not due before the time, due from it on; an exhausted file never.
    QCOMPARE(l.ledger.look(path, statusOfSize(10), l.now).verdict, Verdict::Skip);
    l.now = kStart.addSecs(exhausted ? 365 * 86400 : waitSeconds);
    QCOMPARE(l.ledger.look(path, statusOfSize(10), l.now).verdict, exhausted ? Verdict::Skip : Verdict::Due);
}

void TestEdiLedger::verdicts_data()
{
    QTest::addColumn<QString>("event"); // what happened to the file after it settled
    QTest::addColumn<qint64>("sizeLater"); // -1: its status cannot be queried
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<bool>("stillFailing");

    QTest::newRow("unchanged") << u""_s << qint64(10) << Verdict::Due << false;
    QTest::newRow("grown") << u""_s << qint64(11) << Verdict::Settling << false;
    QTest::newRow("status unknown") << u""_s << qint64(-1) << Verdict::Skip << false;
    QTest::newRow("being sent") << u"in flight"_s << qint64(10) << Verdict::Skip << false;
    QTest::newRow("exhausted") << u"refused 12"_s << qint64(10) << Verdict::Skip << true;
    QTest::newRow("exhausted, then edited") << u"refused 12"_s << qint64(12) << Verdict::Settling << false;
    QTest::newRow("too large") << u"too large"_s << qint64(10) << Verdict::Skip << true;
    QTest::newRow("too large, then cut down") << u"too large"_s << qint64(9) << Verdict::Settling << false;
    QTest::newRow("not delivered, then changed") << u"undelivered"_s << qint64(3) << Verdict::Settling << false;
}

void TestEdiLedger::verdicts()
{
    QFETCH(QString, event);
    QFETCH(qint64, sizeLater);
    QFETCH(Verdict, verdict);
    QFETCH(bool, stillFailing);

    ClockedLedger l;
    const QString path = u"/edi/order.xml"_s;
    QCOMPARE(l.ledger.look(path, statusOfSize(10), l.now).verdict, Verdict::Settling);
    QCOMPARE(l.ledger.look(path, statusOfSize(10), l.now).verdict, Verdict::Due);
    if (event == u"in flight")
        l.ledger.markInFlight(path);
    else if (event == u"refused 12")
        l.fail(path, true, 12);
    else if (event == u"too large")
        l.ledger.noteTooLarge(path, u"order.xml"_s, 10, 5);
    else if (event == u"undelivered")
        l.fail(path, false);
    // Long past any back-off but the exhausted one.
    l.now = kStart.addDays(30);

    const std::optional<FileSystemOps::FileStatus> later =
        sizeLater < 0 ? std::nullopt : std::optional(statusOfSize(sizeLater));
    const EdiLedger::Finding finding = l.ledger.look(path, later, l.now);
    QCOMPARE(finding.verdict, verdict);
    QVERIFY(!finding.deliveryDroppedOf);
    QCOMPARE(l.ledger.nextAttempt(path).has_value(), stillFailing);
}

void TestEdiLedger::deliveredFiles_data()
{
    QTest::addColumn<qint64>("sizeLater");
    QTest::addColumn<int>("secondsLater");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<bool>("deliveryDropped");

    QTest::newRow("unchanged, move not due") << qint64(10) << 59 << Verdict::Skip << false;
    QTest::newRow("unchanged, move due") << qint64(10) << 60 << Verdict::RetryArchive << false;
    QTest::newRow("changed: a new document") << qint64(11) << 0 << Verdict::Settling << true;
}

void TestEdiLedger::deliveredFiles()
{
    QFETCH(qint64, sizeLater);
    QFETCH(int, secondsLater);
    QFETCH(Verdict, verdict);
    QFETCH(bool, deliveryDropped);

    ClockedLedger l;
    const QString path = u"/edi/order.xml"_s;
    l.settle(path);
    QVERIFY(!l.ledger.noteDelivered(path));
    l.ledger.noteUnarchived(path, EdiLedger::Unarchived{DeviceRecord{}, u"dev-1"_s, u"order.xml"_s, statusOfSize(10), 1,
                                                        kStart.addSecs(60)});
    l.now = kStart.addSecs(secondsLater);

    const EdiLedger::Finding finding = l.ledger.look(path, statusOfSize(sizeLater), l.now);
    QCOMPARE(finding.verdict, verdict);
    QCOMPARE(finding.deliveryDroppedOf, deliveryDropped ? std::optional(u"dev-1"_s) : std::nullopt);
    QCOMPARE(l.ledger.unarchived(path).has_value(), !deliveryDropped);
    if (deliveryDropped) {
        // Sent again once it has settled.
        QCOMPARE(l.ledger.look(path, statusOfSize(sizeLater), l.now).verdict, Verdict::Due);
        return;
    }
    // A failed move counts its try and waits again; a move that worked forgets the file.
    QCOMPARE(l.ledger.startArchiveTry(path)->tries, 2);
    QVERIFY(l.ledger.archiveTryFailed(path, l.now.addSecs(60)));
    QCOMPARE(l.ledger.look(path, statusOfSize(sizeLater), l.now.addSecs(59)).verdict, Verdict::Skip);
    QCOMPARE(l.ledger.look(path, statusOfSize(sizeLater), l.now.addSecs(60)).verdict, Verdict::RetryArchive);
    QCOMPARE(l.ledger.archived(path), std::optional(u"dev-1"_s));
    QVERIFY(l.ledger.isEmpty());
}

void TestEdiLedger::forgetRefusalReachesPathsUnderIt_data()
{
    QTest::addColumn<QString>("replaced");
    QTest::addColumn<QStringList>("forgotten"); // in the order of their log lines

    QTest::newRow("the file") << u"/edi/a.xml"_s << QStringList{u"/edi/a.xml"_s};
    QTest::newRow("a sub-folder, not its namesake") << u"/edi/sub"_s << QStringList{u"/edi/sub/b.xml"_s};
    QTest::newRow("the root") << u"/edi"_s
                              << QStringList{u"/edi/a.xml"_s, u"/edi/sub/b.xml"_s, u"/edi/subway.xml"_s};
    QTest::newRow("a file that never failed") << u"/edi/c.xml"_s << QStringList{};
}

void TestEdiLedger::forgetRefusalReachesPathsUnderIt()
{
    QFETCH(QString, replaced);
    QFETCH(QStringList, forgotten);

    ClockedLedger l;
    const QStringList failing{u"/edi/subway.xml"_s, u"/edi/a.xml"_s, u"/edi/sub/b.xml"_s, u"/edi2/d.xml"_s};
    for (const QString &path : failing) {
        l.settle(path);
        l.fail(path, true);
    }
    l.settle(u"/edi/c.xml"_s);

    ConsoleCapture console;
    l.ledger.forgetRefusal(replaced);
    QStringList expectedLines;
    for (const QString &path : forgotten)
        expectedLines.append(u"[Edi] %1 was replaced since it failed — sending it as a new file"_s.arg(
            EdiPaths::lastComponent(path)));
    QCOMPARE(console.lines, expectedLines);
    for (const QString &path : failing) {
        QCOMPARE(l.ledger.nextAttempt(path).has_value(), !forgotten.contains(path));
        // A replaced file is new: its status is forgotten too, so it settles once more.
        if (forgotten.contains(path))
            QCOMPARE(l.ledger.look(path, statusOfSize(10), l.now).verdict, Verdict::Settling);
    }
}

void TestEdiLedger::failingFilesCountsOnlyUnderRoot_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<int>("failing");

    QTest::newRow("root") << u"/edi"_s << 2;
    QTest::newRow("root with a slash") << u"/edi/"_s << 2;
    QTest::newRow("a namesake root") << u"/edi2"_s << 1;
    QTest::newRow("a sub-folder") << u"/edi/sub"_s << 1;
    QTest::newRow("elsewhere") << u"/other"_s << 0;
}

void TestEdiLedger::failingFilesCountsOnlyUnderRoot()
{
    QFETCH(QString, root);
    QFETCH(int, failing);

    ClockedLedger l;
    for (const QString &path : {u"/edi/a.xml"_s, u"/edi/sub/b.xml"_s, u"/edi2/c.xml"_s}) {
        l.settle(path);
        l.fail(path, false);
    }
    l.settle(u"/edi/fine.xml"_s);
    QCOMPARE(l.ledger.failingFiles(root), failing);
    // Retrying them at once clears them and leaves them due.
    l.ledger.retryNow(root);
    QCOMPARE(l.ledger.failingFiles(root), 0);
    QCOMPARE(l.ledger.failingFiles(u"/edi2"_s) + l.ledger.failingFiles(u"/edi"_s), 3 - failing);
    if (failing > 0)
        QCOMPARE(l.ledger.look(u"/edi/sub/b.xml"_s, statusOfSize(10), l.now).verdict,
                 root == u"/edi2" ? Verdict::Skip : Verdict::Due);
}

void TestEdiLedger::deliveryResolvesReportedFailures_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("resolves"); // the last delivery reports a resolved failure

    QTest::newRow("never failed") << QStringList{u"deliver"_s} << false;
    QTest::newRow("refused, then delivered") << QStringList{u"refuse"_s, u"deliver"_s} << true;
    QTest::newRow("too large, then delivered") << QStringList{u"too large"_s, u"deliver"_s} << true;
    QTest::newRow("refused, replaced, delivered") << QStringList{u"refuse"_s, u"replace"_s, u"deliver"_s} << true;
    QTest::newRow("resolved once only") << QStringList{u"refuse"_s, u"deliver"_s, u"deliver"_s} << false;
}

void TestEdiLedger::deliveryResolvesReportedFailures()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, resolves);

    ClockedLedger l;
    const QString path = u"/edi/order.xml"_s;
    l.settle(path);
    bool resolved = false;
    for (const QString &step : steps) {
        if (step == u"refuse")
            l.fail(path, true);
        else if (step == u"too large")
            l.ledger.noteTooLarge(path, u"order.xml"_s, 10, 5);
        else if (step == u"replace")
            l.ledger.forgetRefusal(path);
        else
            resolved = l.ledger.noteDelivered(path);
    }
    QCOMPARE(resolved, resolves);
    QVERIFY(!l.ledger.nextAttempt(path));
}

void TestEdiLedger::forgetUnseen_data()
{
    QTest::addColumn<QStringList>("seen");
    QTest::addColumn<QStringList>("unlisted");
    QTest::addColumn<bool>("walked"); // the delivered file's device was walked
    QTest::addColumn<QStringList>("stillFailing");
    QTest::addColumn<int>("droppedDeliveries");

    const QString failing = u"/edi/sub/failing.xml"_s;
    QTest::newRow("all seen") << QStringList{failing, u"/edi/done.xml"_s} << QStringList{} << true
                              << QStringList{failing} << 0;
    QTest::newRow("gone from a walked folder") << QStringList{} << QStringList{} << true << QStringList{} << 1;
    QTest::newRow("device not walked: its record stays") << QStringList{} << QStringList{} << false << QStringList{}
                                                         << 0;
    QTest::newRow("folder could not be listed") << QStringList{} << QStringList{u"/edi/sub"_s} << true
                                                << QStringList{failing} << 1;
}

void TestEdiLedger::forgetUnseen()
{
    QFETCH(QStringList, seen);
    QFETCH(QStringList, unlisted);
    QFETCH(bool, walked);
    QFETCH(QStringList, stillFailing);
    QFETCH(int, droppedDeliveries);

    ClockedLedger l;
    const QString failing = u"/edi/sub/failing.xml"_s;
    const QString delivered = u"/edi/done.xml"_s;
    l.settle(failing);
    l.fail(failing, false);
    l.ledger.noteUnarchived(delivered, EdiLedger::Unarchived{DeviceRecord{}, u"dev-1"_s, u"done.xml"_s,
                                                             statusOfSize(10), 1, kStart});

    const auto dropped = l.ledger.forgetUnseen(QSet<QString>(seen.cbegin(), seen.cend()), unlisted,
                                               [walked](const QString &, const QString &) { return walked; });
    QCOMPARE(dropped.size(), droppedDeliveries);
    if (droppedDeliveries > 0)
        QCOMPARE(dropped.first(), (std::pair<QString, QString>(u"dev-1"_s, delivered)));
    QCOMPARE(l.ledger.nextAttempt(failing).has_value(), stillFailing.contains(failing));
    QCOMPARE(l.ledger.unarchived(delivered).has_value(), seen.contains(delivered));
    // A reported failure stays known, so a later success still resolves it.
    QVERIFY(l.ledger.noteDelivered(failing));
}

void TestEdiLedger::undeliveredLinesAreThrottled()
{
    ClockedLedger l;
    const QString path = u"/edi/order.xml"_s;
    l.settle(path);
    ConsoleCapture console;
    for (int i = 0; i < 40; ++i)
        l.fail(path, false);
    QStringList expected;
    for (int attempt : {1, 2, 3, 20, 40})
        expected.append(u"[Edi] order.xml NOT sent (attempt %1, retry in 60s): bad"_s.arg(attempt));
    QCOMPARE(console.lines, expected);
}

void TestEdiLedger::durationText_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");

    QTest::newRow("59 s") << 59 << u"59 s"_s;
    QTest::newRow("a minute") << 60 << u"1 min"_s;
    QTest::newRow("90 s stays seconds") << 90 << u"90 s"_s;
    QTest::newRow("an hour") << 3600 << u"1 h"_s;
    QTest::newRow("150 min") << 150 * 60 << u"2 h 30 min"_s;
    QTest::newRow("1024 min") << 1024 * 60 << u"17 h 4 min"_s;
}

void TestEdiLedger::durationText()
{
    QFETCH(int, seconds);
    QFETCH(QString, text);
    QCOMPARE(EdiLedger::human(std::chrono::seconds(seconds)), text);
}

QTEST_GUILESS_MAIN(TestEdiLedger)
#include "tst_ediledger.moc"
