#pragma once

#include "common/Records.h"
#include "links/LinkTimings.h"

#include <QCoreApplication>
#include <QStringList>

#include <chrono>

// A clock the test moves by hand, for the retry times of the link managers.
struct ManualClock
{
    qint64 now = 1'000'000;
    void advance(std::chrono::milliseconds by) { now += by.count(); }
};

// Link timings on a manual clock. The periodic check never fires by itself (tests run it),
// everything else keeps its real length unless the test changes it.
inline LinkTimings manualTimings(ManualClock &clock)
{
    LinkTimings timings;
    timings.checkInterval = std::chrono::hours(1);
    timings.recheckDelay = std::chrono::milliseconds(10);
    timings.nowMs = [&clock] { return clock.now; };
    return timings;
}

// Link status events as "up:{serial}" and "down:{serial}", with the records that came up.
struct LinkEvents
{
    QStringList events;
    QList<DeviceRecord> upRecords;

    template <typename Manager>
    void attach(Manager &manager)
    {
        manager.onLinkUp = [this](const QString &serial, const DeviceRecord &device) {
            events.append(QStringLiteral("up:") + serial);
            upRecords.append(device);
        };
        manager.onLinkDown = [this](const QString &serial) { events.append(QStringLiteral("down:") + serial); };
    }
};

// Runs what was queued on the event loop (a serial manager's opening step runs right after the
// current work).
inline void runQueued()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

inline DeviceRecord serialRecord(const QString &serial, const QString &port, const QVariantMap &extra = {})
{
    DeviceRecord device{{QStringLiteral("serial_id"), serial},
                        {QStringLiteral("device_type"), QStringLiteral("serial")},
                        {QStringLiteral("vendor"), QStringLiteral("datecs")},
                        {QStringLiteral("is_active"), true},
                        {QStringLiteral("datecs_x"), false},
                        {QStringLiteral("port"), port}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        device.insert(it.key(), it.value());
    return device;
}
