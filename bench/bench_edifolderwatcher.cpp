// Two figures of the EDI folder watcher on real folders:
//  - one pass over 10,000 settled files with nothing to send (the server is away, so every file
//    is ready and waiting): what the 3-second tick costs the event loop;
//  - a batch of 1,000 files sent to a service that accepts at once and archived into a Bak folder
//    on the same volume: files per second when no pacing applies, and how much of the CPU the
//    event loop's thread spent (the reads and moves run beside it). The cost of 1,000 empty
//    hand-offs to the file-system thread is printed after it, for scale.
// "pass", "batch" or "handoffs" runs one figure alone (for a profiler).
#include "edi/EdiFolderWatcher.h"
#include "platform/EventDispatcherChoice.h"
#include "platform/HeapPadding.h"
#include "platform/OffLoop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <ctime>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {
void writeTree(const QString &root, int folders, int perFolder)
{
    const QByteArray content(2048, 'x');
    for (int f = 0; f < folders; ++f) {
        const QString folder = root + u"/shop%1/2025"_s.arg(f);
        QDir().mkpath(folder);
        for (int i = 0; i < perFolder; ++i) {
            QFile file(folder + u"/invoice-%1.xml"_s.arg(i));
            if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
                qFatal("cannot write the tree");
        }
    }
}

DeviceRecord device(const QString &root, const QString &bak)
{
    DeviceRecord record;
    record[u"serial_id"_s] = u"bench"_s;
    record[u"device_type"_s] = u"edi"_s;
    record[u"is_active"_s] = true;
    record[u"raw_name"_s] = u"Bench"_s;
    record[u"raw_path"_s] = root;
    record[u"archive_path"_s] = bak;
    return record;
}

double millis(qint64 nanos) { return nanos / 1e6; }

// CPU time of the calling thread (here: the event loop's).
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}
} // namespace

int main(int argc, char *argv[])
{
    keepHeapPadding(); // as the bridge runs
    chooseEventDispatcher();
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

    if (only.isEmpty() || only == u"pass"_s) {
        QTemporaryDir dir;
        const QString root = dir.path() + u"/EDI"_s;
        writeTree(root, 100, 100);
        EdiFolderWatcher watcher;
        watcher.setTimings(std::chrono::hours(1), std::chrono::milliseconds(0));
        watcher.isConnected = [] { return false; };
        watcher.init({device(root, dir.path() + u"/Bak"_s)}); // first pass: every file is new
        QCoro::waitFor(watcher.refresh());                     // second: settled, each notes it waits
        QList<qint64> passes;
        QList<double> cpu;
        for (int i = 0; i < 30; ++i) {
            QElapsedTimer t;
            const std::clock_t cpuStart = std::clock();
            t.start();
            QCoro::waitFor(watcher.refresh());
            passes.append(t.nsecsElapsed());
            cpu.append(double(std::clock() - cpuStart) * 1000 / CLOCKS_PER_SEC);
        }
        std::sort(passes.begin(), passes.end());
        std::sort(cpu.begin(), cpu.end());
        std::printf("settled pass over 10,000 files: median %.1f ms, best %.1f ms, worst %.1f ms; CPU median %.1f ms "
                    "(%d passes)\n",
                    millis(passes[passes.size() / 2]), millis(passes.first()), millis(passes.last()),
                    cpu[cpu.size() / 2], int(passes.size()));
    }

    if (only.isEmpty() || only == u"batch"_s) {
        QTemporaryDir dir;
        const QString root = dir.path() + u"/EDI"_s;
        writeTree(root, 10, 100);
        EdiFolderWatcher watcher;
        watcher.setTimings(std::chrono::hours(1), EdiFolderWatcher::pacePerFile);
        int accepted = 0;
        watcher.isConnected = [] { return true; };
        watcher.send = [&accepted](const DeviceRecord &, const QString &, const QByteArray &) -> QCoro::Task<EdiSendResult> {
            ++accepted;
            co_return EdiSendResult{true, false, u"ok"_s};
        };
        watcher.init({device(root, dir.path() + u"/Bak"_s)});
        QElapsedTimer t;
        const std::clock_t cpuStart = std::clock();
        const double loopCpuStart = threadCpuMs();
        t.start();
        QCoro::waitFor(watcher.refresh());
        const qint64 nanos = t.nsecsElapsed();
        const double cpuMs = double(std::clock() - cpuStart) * 1000 / CLOCKS_PER_SEC;
        const double loopCpuMs = threadCpuMs() - loopCpuStart;
        if (accepted != 1000 || !QDir(root + u"/shop0/2025"_s).isEmpty())
            qFatal("the batch did not go through");
        std::printf("batch of 1,000 files, unpaced, accepted at once: %.0f ms, %.0f files per second (CPU %.0f ms, "
                    "%.0f ms of it on the event loop's thread)\n",
                    millis(nanos), 1000 / (nanos / 1e9), cpuMs, loopCpuMs);
    }

    if (only.isEmpty() || only == u"handoffs"_s) {

        auto handOffs = []() -> QCoro::Task<void> {
            for (int i = 0; i < 1000; ++i) {
                std::function<int()> nothing = [i] { return i; };
                auto handOff = runOffLoop<int>(std::move(nothing));
                co_await handOff;
            }
        };
        QElapsedTimer h;
        h.start();
        QCoro::waitFor(handOffs());
        std::printf("  1,000 empty hand-offs to the file-system thread and back: %.0f ms\n", millis(h.nsecsElapsed()));
    }
    return 0;
}
