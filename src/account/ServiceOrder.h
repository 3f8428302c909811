#pragma once

#include "common/Records.h"

#include <QList>
#include <QString>

#include <functional>

class LinkProvider;

// The order in which an account's services are started, told about a deleted device and
// stopped. The order is the controller's to give, not the provider list's: the EDI watcher
// starts after target presence and before the TCP links, a deleted device leaves its transports
// before its targets, and on dispose the EDI watcher and its popup stop before the Bluetooth,
// USB and TCP links.
//
// The mobile Bluetooth and USB managers come after the ordered services in every sequence:
// their init only records the account's devices, and a later Bluetooth link finds its device
// through that record.
class ServiceOrder
{
public:
    // The account's link providers, by role. A null provider is skipped.
    struct Providers
    {
        LinkProvider *serialPorts = nullptr;
        LinkProvider *presence = nullptr;
        LinkProvider *tcpLinks = nullptr;
        LinkProvider *mobileBluetooth = nullptr;
        LinkProvider *usbLinks = nullptr;
    };
    // The EDI watcher and its progress popup are no link providers; the owner gives their
    // steps. An empty step is skipped.
    struct EdiSteps
    {
        std::function<void(const QList<DeviceRecord> &devices)> init;
        std::function<void(const QString &serial)> removeDevice;
        std::function<void()> disposeAll;
        std::function<void()> disposePopup;
    };

    ServiceOrder(Providers providers, EdiSteps edi);

    // After an accepted login: every service takes the device list, the serial lines included.
    void startAtLogin(const QList<DeviceRecord> &devices);
    // A reload of the device list: as at login, without the providers that start only then.
    void reload(const QList<DeviceRecord> &devices);
    // A device is being deleted: every service stops serving it.
    void removeDevice(const QString &serial);
    // Logout or the end of the home screen: every service stops.
    void disposeAll();

    // Every link provider, for wiring their slots; the order carries no meaning.
    QList<LinkProvider *> all() const;

private:
    void _start(const QList<DeviceRecord> &devices, bool atLogin);

    Providers providers;
    EdiSteps edi;
};
