#include "prober/DeviceProber.h"

#include "common/PendingResult.h"
#include "executor/SerialExecutor.h"
#include "links/MacBluetoothRfcomm.h"
#include "logging/DebugPrint.h"
#include "platform/Seam.h"
#include "platform/SerialBackend.h"
#include "prober/BluetoothProbeLine.h"

#include <QHash>

using namespace Qt::StringLiterals;

// State of one scan, shared by the prober and the scan's coroutine: the coroutine may outlive
// the prober by one wake-up and must still find its line and flag.
struct DeviceProber::Run
{
    bool started = false;
    bool stopped = false;
    std::unique_ptr<ProbeLine> line;
    // Settled by stop(): cuts the wait in hand short and lets every later wait pass at once.
    PendingResult<bool> wake;
};

namespace {

// GCC 12 cannot compile string literals inside coroutine bodies; the names and texts are made
// here.
const QString &datecsName()
{
    static const QString name = u"datecs"_s;
    return name;
}
const QString &printecName()
{
    static const QString name = u"printec"_s;
    return name;
}

void logCannotOpen(const QString &line) { debugPrint(u"[Probe] %1 — cannot open, leaving it out"_s.arg(line)); }
void logFound(const ProbeResult &result)
{
    debugPrint(u"[Probe] %1 @ %2 → %3: %4"_s.arg(result.port)
                   .arg(result.baudRate)
                   .arg(result.protocol.value_or(QString()), result.modelName.value_or(QString())));
}
void logTraffic(const QString &line, int baudRate)
{
    debugPrint(u"[Probe] %1 @ %2 — traffic but no match"_s.arg(line).arg(baudRate));
}

std::chrono::milliseconds waitFor(const DeviceProber::Timings &timings, bool bluetooth, const QString &protocol)
{
    if (bluetooth)
        return timings.bluetoothWait;
    if (protocol == printecName())
        return timings.printecWait;
    return timings.attemptWait;
}

// Clears the line, writes `frame` and waits for the answer; what came, or nothing when the
// frame did not go out.
QCoro::Task<std::optional<QByteArray>> ask(std::shared_ptr<DeviceProber::Run> run, QByteArray frame,
                                           std::chrono::milliseconds wait)
{
    run->line->clear();
    if (!run->line->write(frame))
        co_return std::nullopt;
    co_await run->wake.wait(wait);
    co_return run->line->received();
}

QCoro::Task<std::unique_ptr<ProbeLine>> openLine(QString name, int baudRate, SerialProbeLine::Timings timings)
{
    if (MacBluetoothRfcomm::isPort(name)) {
        std::unique_ptr<BluetoothProbeLine> channel = co_await BluetoothProbeLine::open(name);
        co_return std::unique_ptr<ProbeLine>(std::move(channel));
    }
    co_return std::unique_ptr<ProbeLine>(SerialProbeLine::open(Seam<SerialBackend>::get(), name, baudRate, timings));
}

QCoro::Task<QList<ProbeResult>> runScan(std::shared_ptr<DeviceProber::Run> run, DeviceProber::Timings timings,
                                        QStringList lines, QSet<QString> leaveOut, DeviceProber::FoundSlot onFound,
                                        DeviceProber::StepSlot onStep)
{
    QStringList remaining;
    for (const QString &line : lines) {
        if (!leaveOut.contains(line) && !remaining.contains(line))
            remaining.append(line);
    }
    const int perLine = DeviceProber::attemptsPerLine();
    int total = int(remaining.size()) * perLine;
    int index = 0;
    QHash<QString, int> attempts;
    QList<ProbeResult> results;
    // A line out of play no longer counts towards the total beyond the attempts it had.
    auto drop = [&](const QString &line) {
        remaining.removeAll(line);
        total -= perLine - attempts.value(line);
    };

    for (const DeviceProber::Speed &speed : DeviceProber::plan()) {
        const QStringList pass = remaining;
        for (const QString &name : pass) {
            if (run->stopped)
                co_return results;
            const bool bluetooth = MacBluetoothRfcomm::isPort(name);
            std::unique_ptr<ProbeLine> opened = co_await openLine(name, speed.baudRate, timings.line);
            if (!opened) {
                logCannotOpen(name);
                drop(name);
                continue;
            }
            run->line = std::move(opened);
            if (run->stopped)
                run->line->close();

            bool traffic = false;
            std::optional<ProbeResult> found;
            for (const QString &protocol : speed.protocols) {
                if (run->stopped)
                    break;
                if (onStep)
                    onStep(ProbeStep{index, total, name, speed.baudRate, protocol});
                ++index;
                attempts[name] += 1;
                const std::optional<QByteArray> frame = SerialExecutor::discoveryFrame(protocol);
                if (!frame)
                    continue;
                const std::chrono::milliseconds wait = waitFor(timings, bluetooth, protocol);
                std::optional<QByteArray> received = co_await ask(run, *frame, wait);
                if (!received)
                    continue;
                traffic = traffic || !received->isEmpty();
                std::optional<QString> model = SerialExecutor::identifyModel(protocol, *received);
                // A classic printer that refuses the first frame's data byte still answers with a
                // frame (its 0x01 shows); the bare command then names the model.
                if (!model && protocol == datecsName() && received->contains('\x01') && !run->stopped) {
                    received = co_await ask(run, DiscoveryFraming::datecsRetryFrame(), wait);
                    if (received) {
                        traffic = traffic || !received->isEmpty();
                        model = SerialExecutor::identifyModel(protocol, *received);
                    }
                }
                if (!model)
                    continue;
                if (protocol == printecName())
                    run->line->write(QByteArray(1, '\x06')); // the terminal waits for its answer's ACK
                found = ProbeResult{name, speed.baudRate, protocol, *model};
                logFound(*found);
                break;
            }
            run->line->close();
            run->line.reset();

            if (!found && traffic && !run->stopped) {
                logTraffic(name, speed.baudRate);
                found = ProbeResult{name, speed.baudRate, std::nullopt, std::nullopt};
            }
            if (found) {
                results.append(*found);
                drop(name);
                if (onFound)
                    onFound(*found);
            } else if (bluetooth) {
                drop(name);
            }
        }
    }
    co_return results;
}

} // namespace

const QList<DeviceProber::Speed> &DeviceProber::plan()
{
    static const QStringList fiscal{u"datecsX"_s, u"datecs"_s, u"pay_terminal"_s, u"tremol"_s};
    static const QList<Speed> speeds{{115200, fiscal}, {2400, {u"printec"_s}}, {57600, fiscal},
                                     {38400, fiscal},  {19200, fiscal},        {9600, fiscal}};
    return speeds;
}

int DeviceProber::attemptsPerLine()
{
    int count = 0;
    for (const Speed &speed : plan())
        count += int(speed.protocols.size());
    return count;
}

DeviceProber::DeviceProber(Timings timings, QObject *parent)
    : QObject(parent), timings(timings), run(std::make_shared<Run>())
{
}

DeviceProber::~DeviceProber() { stop(); }

QCoro::Task<QList<ProbeResult>> DeviceProber::scan(QStringList lines, QSet<QString> leaveOut, FoundSlot onFound,
                                                   StepSlot onStep)
{
    Q_ASSERT(!run->started);
    run->started = true;
    return runScan(run, timings, std::move(lines), std::move(leaveOut), std::move(onFound), std::move(onStep));
}

void DeviceProber::stop()
{
    if (run->stopped)
        return;
    run->stopped = true;
    if (run->line)
        run->line->close();
    run->wake.settle(true);
}

bool DeviceProber::isStopped() const { return run->stopped; }
