// The log viewer following a log that the bridge's sink writes at 20,000 lines a second for ten
// seconds (rotating every 2 MiB on the way). The writer is a child process (this program started
// with --write), so the figures are the viewer's own: its CPU share, the longest stall of its
// event loop (the largest gap between the turns of a 5 ms timer, less the 5 ms), the most CPU time
// the viewer itself spent within one such gap (on a loaded machine a gap also holds time the OS
// gave to other processes), and its memory once the view holds its 5,000 lines and at the end.
// Afterwards the idle viewer is measured the same way for a few seconds: that floor is what the
// machine's other load alone does to the loop, so on a busy machine the stall is judged against
// it. The window is painted on the platform in QT_QPA_PLATFORM (offscreen when unset).
#include "logging/DebugPrint.h"
#include "logging/LogSink.h"
#include "logging/LogView.h"
#include "logging/LogViewerWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

namespace {
constexpr int linesPerSecond = 20000;
constexpr int seconds = 10;
constexpr int floorSeconds = 3;

int writeLog(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    LogSink sink(QString::fromLocal8Bit(argv[2]));
    sink.install();

    static const char *const tags[] = {"Socket", "Executor", "SerialPort", "Presence", "TCP", "Edi", "KeepAlive"};
    QElapsedTimer clock;
    clock.start();
    qint64 written = 0;
    QTimer pace;
    pace.setInterval(5);
    QObject::connect(&pace, &QTimer::timeout, [&] {
        const qint64 due = std::min<qint64>(clock.elapsed(), seconds * 1000) * linesPerSecond / 1000;
        for (; written < due; ++written)
            debugPrint(QStringLiteral("[%1] device 4f1c-%2 answered 48 bytes in 12 ms (queue 0)")
                           .arg(QLatin1String(tags[written % 7]))
                           .arg(written));
        if (clock.elapsed() >= seconds * 1000) {
            sink.close();
            QCoreApplication::quit();
        }
    });
    pace.start();
    return app.exec();
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

qint64 threadCpuNanos()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QStringLiteral("unknown\n");
}

double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}
// The event loop's gaps, measured by a 5 ms timer.
struct Probe
{
    static constexpr int intervalMs = 5;
    QElapsedTimer sinceTurn;
    qint64 cpuAtTurn = 0;
    qint64 longestStallNs = 0;
    double longestStallAt = 0;
    qint64 busiestGapNs = 0;
    double busiestGapAt = 0;
    qint64 busiestSteadyNs = 0; // after the first 2 s of following

    void reset()
    {
        *this = Probe();
        sinceTurn.start();
        cpuAtTurn = threadCpuNanos();
    }
    void turn(double at)
    {
        const qint64 stallNs = sinceTurn.nsecsElapsed() - intervalMs * 1000000LL;
        if (stallNs > longestStallNs) {
            longestStallNs = stallNs;
            longestStallAt = at;
        }
        sinceTurn.restart();
        const qint64 cpuNow = threadCpuNanos();
        if (cpuNow - cpuAtTurn > busiestGapNs) {
            busiestGapNs = cpuNow - cpuAtTurn;
            busiestGapAt = at;
        }
        if (at > 2.0)
            busiestSteadyNs = std::max(busiestSteadyNs, cpuNow - cpuAtTurn);
        cpuAtTurn = cpuNow;
    }
};
} // namespace

int main(int argc, char *argv[])
{
    if (argc > 2 && qstrcmp(argv[1], "--write") == 0)
        return writeLog(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString logFile = dir.filePath(QStringLiteral("quillmarsh.log"));
    LogViewerWindow window(logFile, dir.filePath(QStringLiteral("raise")));
    window.prepare();
    window.show();

    Probe gaps;
    QElapsedTimer wall;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(Probe::intervalMs);
    QObject::connect(&probe, &QTimer::timeout, [&] { gaps.turn(wall.elapsed() / 1000.0); });

    std::printf("load average before: %s", qPrintable(loadAverage()));
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedChannels);
    writer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--write"), logFile});
    if (!writer.waitForStarted())
        return 1;

    const double cpuAtStart = cpuSeconds();
    wall.start();
    gaps.reset();
    probe.start();
    double rssAtFull = 0;
    double rssMax = 0;

    QTimer memory;
    memory.setInterval(250);
    QObject::connect(&memory, &QTimer::timeout, [&] {
        const double rss = residentMiB();
        rssMax = std::max(rssMax, rss);
        if (rssAtFull == 0 && window.view()->viewState().keptCount() == LogViewState::maxKeptLines)
            rssAtFull = rss;
    });
    memory.start();

    QObject::connect(&writer, &QProcess::finished, &app, [&] {
        // One more tick takes the last lines.
        QTimer::singleShot(LogView::tickIntervalMs * 2, &app, &QCoreApplication::quit);
    });
    app.exec();

    const double elapsed = wall.elapsed() / 1000.0;
    const double cpu = cpuSeconds() - cpuAtStart;
    const Probe following = gaps;
    memory.stop();

    // The floor: the same loop, the window open with nothing new to read, on this machine as
    // loaded now. Other processes alone stretch a gap this far.
    wall.restart();
    gaps.reset();
    QTimer::singleShot(floorSeconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const Probe floor = gaps;

    const LogViewState &state = window.view()->viewState();
    std::printf("log written: %d lines a second for %d s (rotating at 2 MiB)\n", linesPerSecond, seconds);
    std::printf("viewer CPU: %.2f s in %.1f s = %.1f %% of one core\n", cpu, elapsed, 100.0 * cpu / elapsed);
    std::printf("longest event-loop stall: %.1f ms (wall clock, at %.2f s); most CPU spent by the viewer within one "
                "gap: %.1f ms (at %.2f s; after the first 2 s: %.1f ms)\n",
                following.longestStallNs / 1e6, following.longestStallAt, following.busiestGapNs / 1e6,
                following.busiestGapAt, following.busiestSteadyNs / 1e6);
    std::printf("floor (the idle viewer for %d s afterwards): longest stall %.1f ms, most CPU within one gap %.1f ms; "
                "stall / floor = %.1f\n",
                floorSeconds, floor.longestStallNs / 1e6, floor.busiestGapNs / 1e6,
                floor.longestStallNs > 0 ? double(following.longestStallNs) / double(floor.longestStallNs) : 0.0);
    std::printf("resident memory: %.1f MiB when 5,000 lines were first kept, %.1f MiB at the end, %.1f MiB at most\n",
                rssAtFull, residentMiB(), rssMax);
    const LogTail *tail = window.view()->logTail();
    std::printf("lines read: %lld of the %d written and the session banner\n", tail ? qlonglong(tail->linesRead()) : 0LL,
                linesPerSecond * seconds);
    std::printf("kept at the end: %lld lines, last: %s\n", qlonglong(state.keptCount()),
                state.keptCount() ? qPrintable(state.keptLine(state.keptCount() - 1).text) : "(none)");
    std::printf("load average after: %s", qPrintable(loadAverage()));
    return 0;
}
