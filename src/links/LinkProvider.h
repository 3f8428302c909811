#pragma once

#include "common/Observable.h"
#include "common/Records.h"
#include "links/DeviceLinks.h"

#include <QList>
#include <QString>

#include <functional>

// A source of link status events for the account's devices: the serial, TCP, Bluetooth and USB
// link managers and the target presence manager share this shape, and their owner (the home
// controller) loops over them. Each watches the records it serves, reports every change of a
// device between up and down through the two slots, and carries the device's commands when it
// is a transport.
class LinkProvider : public CommandLinks
{
public:
    // The reason of the announcements this provider causes: "{name} register" and
    // "{name} unregister". Empty: this provider never announces or withdraws a device.
    virtual QString announcementName() const = 0;
    // A transport carries commands: a probed device on it is announced by its keep-alive, and a
    // lost link marks it lost. Target presence is not one: its events announce directly.
    virtual bool isTransport() const { return true; }
    // Started only once the service has accepted a login (serial lines), not with every reload.
    virtual bool startsAtLogin() const { return false; }

    // The records this provider serves.
    virtual bool watches(const DeviceRecord &device) const = 0;
    // Watches the records it serves of this list, replacing the earlier list.
    virtual void init(const QList<DeviceRecord> &devices) = 0;
    // Stops serving one device (it is being deleted). No down report.
    virtual void disconnectDevice(const QString &serial) = 0;
    // Stops everything. No down reports.
    virtual void disposeAll() = 0;
    // Fires whenever the provider's status table was replaced.
    virtual const ObservableBase &statusChanges() const = 0;

    // Link status events; set before init. Empty slots drop the event.
    std::function<void(const QString &serial, const DeviceRecord &device)> onLinkUp;
    std::function<void(const QString &serial)> onLinkDown;

    // Providers that are no transport route nothing.
    bool routes(const DeviceRecord &) const override { return false; }
    std::optional<DeviceLink> linkFor(const QString &, const DeviceRecord &, bool) override { return std::nullopt; }
    QString notConnectedLine(const DeviceRecord &) const override { return QString(); }
};
