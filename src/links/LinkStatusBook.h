#pragma once

#include "common/Observable.h"
#include "common/Records.h"
#include "store/DeviceFields.h"

#include <QList>

#include <QMap>
#include <QString>

#include <functional>
#include <optional>

// The last reported state (up or down) of every device of one link manager, and its published
// copy, the status table. A manager reports a state only when it differs from the stored one;
// the first report of a device always counts.
class LinkStatusBook
{
public:
    // Stores the state and publishes a fresh table when it changed; true when it changed.
    bool record(const QString &serial, bool up)
    {
        const auto it = states.constFind(serial);
        if (it != states.cend() && *it == up)
            return false;
        states.insert(serial, up);
        table.set(states);
        return true;
    }

    // The owner's link status event: records the state and, only when it changed, calls the owner's
    // slot: up with the device's watched record (nothing when it is no longer watched), down with
    // the id alone. Empty slots drop the event.
    void report(const QString &serial, bool up, const QList<DeviceRecord> &watched,
                const std::function<void(const QString &, const DeviceRecord &)> &onLinkUp,
                const std::function<void(const QString &)> &onLinkDown)
    {
        if (!record(serial, up))
            return;
        if (!up) {
            if (onLinkDown)
                onLinkDown(serial);
            return;
        }
        if (const std::optional<DeviceRecord> device = watchedRecord(watched, serial); device && onLinkUp)
            onLinkUp(serial, *device);
    }

    static std::optional<DeviceRecord> watchedRecord(const QList<DeviceRecord> &watched, const QString &serial)
    {
        for (const DeviceRecord &device : watched)
            if (DeviceFields::serialId(device) == serial)
                return device;
        return std::nullopt;
    }

    std::optional<bool> state(const QString &serial) const
    {
        const auto it = states.constFind(serial);
        if (it == states.cend())
            return std::nullopt;
        return *it;
    }

    // Forgets one device and publishes the table (only when there was an entry, unless
    // `publishAlways`).
    void remove(const QString &serial, bool publishAlways = false)
    {
        if (states.remove(serial) > 0 || publishAlways)
            table.set(states);
    }

    // Forgets every device and publishes the empty table.
    void clear()
    {
        states.clear();
        table.set(states);
    }

    // serial id -> up; replaced as a whole on every change.
    Observable<QMap<QString, bool>> table;

private:
    QMap<QString, bool> states;
};
