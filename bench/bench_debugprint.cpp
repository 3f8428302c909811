// Cost of one debugPrint with the log sink installed, and the longest pause a flush puts on the
// event loop at 200,000 lines a second. The console handler is replaced by a silent one so that
// the figures are the sink's own cost, not the terminal's.
#include "logging/DebugPrint.h"
#include "logging/LogSink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    QTemporaryDir dir;
    LogSink sink(dir.path() + QStringLiteral("/bench.log"));
    sink.install();

    const QString text = QStringLiteral("[Executor] TEST-DATECS cmd=0x4a data=12b → 48b (exact data)");
    constexpr int rounds = 25;
    // One flush interval's worth of lines at 200,000 lines a second.
    constexpr int perRound = 200000 * LogSink::flushIntervalMs / 1000;
    qint64 printNanos = 0;
    qint64 longestLoopTurn = 0;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < perRound; ++i)
            debugPrint(text);
        printNanos += t.nsecsElapsed();
        // Let the flush timer fire once, as the event loop would, and time each turn of the loop.
        QElapsedTimer interval;
        interval.start();
        while (interval.elapsed() < LogSink::flushIntervalMs + 20) {
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            longestLoopTurn = std::max(longestLoopTurn, turn.nsecsElapsed());
        }
    }
    sink.close();
    const double lines = double(rounds) * perRound;
    std::printf("debugPrint: %.0f ns per line in the caller (%d lines)\n", printNanos / lines, int(lines));
    std::printf("longest event-loop turn (a flush of %d lines): %.2f ms\n", perRound, longestLoopTurn / 1e6);
    return 0;
}
