#pragma once

#include "prober/ProbeResult.h"
#include "prober/SerialProbeLine.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

// The prober's waits. Tests shorten them; the bridge uses the defaults.
struct ProberTimings
{
    std::chrono::milliseconds attemptWait{400};  // for an answer to one probe frame
    std::chrono::milliseconds printecWait{1000}; // the terminal acknowledges, then answers
    std::chrono::milliseconds bluetoothWait{1200};
    SerialProbeLine::Timings line;
};

// Finds fiscal printers and pay terminals on free serial lines (and paired "bt:" channels) by
// trying each protocol at each usual speed, one line at a time, in a fixed plan: each speed
// against every line still in play before the next speed. A line leaves play once something
// was found on it (a recognised device, or traffic that matched nothing) or it cannot be
// opened; a "bt:" line is tried once, as its speed is the device's own.
//
// The prober opens the lines itself, so it must only be given lines no configured device uses;
// the lines to leave out are taken off first. One prober runs one scan. stop() closes the line
// in hand at once and ends the scan at its next check; deleting the prober stops it the same way.
// The slots may still hear a result found in the attempt that was under way: a caller that goes
// away guards them.
class DeviceProber : public QObject
{
    Q_OBJECT
public:
    using Timings = ProberTimings;

    struct Speed
    {
        int baudRate = 0;
        QStringList protocols;
    };
    // The speeds in the order they are tried, each with its protocols in order.
    static const QList<Speed> &plan();
    // Attempts the plan makes on a serial line that nothing answers on.
    static int attemptsPerLine();

    using FoundSlot = std::function<void(const ProbeResult &result)>;
    using StepSlot = std::function<void(const ProbeStep &step)>;

    explicit DeviceProber(Timings timings = {}, QObject *parent = nullptr);
    ~DeviceProber() override;

    // Probes `lines` without those in `leaveOut` and gives the results in the order found;
    // `onFound` hears each result as it is found, `onStep` each attempt before it is made.
    QCoro::Task<QList<ProbeResult>> scan(QStringList lines, QSet<QString> leaveOut, FoundSlot onFound = {},
                                         StepSlot onStep = {});
    void stop();
    bool isStopped() const;

    struct Run;

private:
    Timings timings;
    std::shared_ptr<Run> run;
};
