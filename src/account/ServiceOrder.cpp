#include "account/ServiceOrder.h"

#include "links/LinkProvider.h"

ServiceOrder::ServiceOrder(Providers providers, EdiSteps edi) : providers(providers), edi(std::move(edi)) {}

void ServiceOrder::startAtLogin(const QList<DeviceRecord> &devices)
{
    _start(devices, true);
}

void ServiceOrder::reload(const QList<DeviceRecord> &devices)
{
    _start(devices, false);
}

void ServiceOrder::_start(const QList<DeviceRecord> &devices, bool atLogin)
{
    const auto init = [&](LinkProvider *provider) {
        if (provider && (atLogin || !provider->startsAtLogin()))
            provider->init(devices);
    };
    init(providers.serialPorts);
    init(providers.presence);
    if (edi.init)
        edi.init(devices);
    init(providers.tcpLinks);
    init(providers.mobileBluetooth);
    init(providers.usbLinks);
}

void ServiceOrder::removeDevice(const QString &serial)
{
    const auto disconnect = [&](LinkProvider *provider) {
        if (provider)
            provider->disconnectDevice(serial);
    };
    disconnect(providers.serialPorts);
    disconnect(providers.tcpLinks);
    disconnect(providers.presence);
    if (edi.removeDevice)
        edi.removeDevice(serial);
    disconnect(providers.mobileBluetooth);
    disconnect(providers.usbLinks);
}

void ServiceOrder::disposeAll()
{
    const auto dispose = [](LinkProvider *provider) {
        if (provider)
            provider->disposeAll();
    };
    dispose(providers.serialPorts);
    dispose(providers.presence);
    if (edi.disposeAll)
        edi.disposeAll();
    if (edi.disposePopup)
        edi.disposePopup();
    dispose(providers.mobileBluetooth);
    dispose(providers.usbLinks);
    dispose(providers.tcpLinks);
}

QList<LinkProvider *> ServiceOrder::all() const
{
    QList<LinkProvider *> list;
    for (LinkProvider *provider : {providers.serialPorts, providers.presence, providers.tcpLinks,
                                   providers.mobileBluetooth, providers.usbLinks})
        if (provider)
            list.append(provider);
    return list;
}
