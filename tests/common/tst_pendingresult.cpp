#include "common/PendingResult.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QtTest>

#include <chrono>
#include <optional>

using namespace std::chrono_literals;

namespace {

QCoro::Task<void> waitFor(PendingResult<int> pending, std::chrono::milliseconds limit, std::optional<int> *got,
                          bool *resumed)
{
    *got = co_await pending.wait(limit);
    *resumed = true;
}

QCoro::Task<void> waitForever(PendingResult<int> pending, int *got)
{
    *got = co_await pending;
}

} // namespace

// The one-shot result every wait for a single outcome uses.
class TestPendingResult : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstOutcomeCounts();
    void resumedFromTheLoopNotInsideSettle();
    void limitPassesFirst();
    void limitNeverEndsEarly();
};

void TestPendingResult::firstOutcomeCounts()
{
    PendingResult<int> pending;
    int got = 0;
    QCoro::Task<void> task = waitForever(pending, &got);
    QVERIFY(pending.settle(1));
    QVERIFY(!pending.settle(2));
    QTRY_COMPARE(got, 1);
    QVERIFY(pending.isSettled());
    QVERIFY(pending.isDone());
}

void TestPendingResult::resumedFromTheLoopNotInsideSettle()
{
    PendingResult<int> pending;
    std::optional<int> got;
    bool resumed = false;
    QCoro::Task<void> task = waitFor(pending, -1ms, &got, &resumed);
    pending.settle(7);
    QVERIFY(!resumed); // the settling side finishes its own work first
    QTRY_VERIFY(resumed);
    QCOMPARE(got, std::optional<int>(7));
}

void TestPendingResult::limitPassesFirst()
{
    PendingResult<int> pending;
    std::optional<int> got = 0;
    bool resumed = false;
    QCoro::Task<void> task = waitFor(pending, 20ms, &got, &resumed);
    QTRY_VERIFY(pending.isDone());
    QVERIFY(!pending.isSettled());
    // A value that comes after the limit passed is kept but does not reach the waiter.
    QVERIFY(pending.settle(3));
    QTRY_VERIFY(resumed);
    QCOMPARE(got, std::nullopt);
}

void TestPendingResult::limitNeverEndsEarly()
{
    // A coarse timer may fire up to 5 % early; a protocol deadline must not. Several rounds, since
    // an early coarse timer depends on where the wait falls on the timer grid.
    for (int round = 0; round < 12; ++round) {
        PendingResult<int> pending;
        std::optional<int> got;
        bool resumed = false;
        QElapsedTimer clock;
        clock.start();
        QCoro::Task<void> task = waitFor(pending, 120ms, &got, &resumed);
        QTRY_VERIFY_WITH_TIMEOUT(resumed, 5000);
        QVERIFY2(clock.nsecsElapsed() >= 120'000'000, qPrintable(QString::number(clock.nsecsElapsed())));
    }
}

QTEST_GUILESS_MAIN(TestPendingResult)
#include "tst_pendingresult.moc"
