#include "account/MobileNotification.h"

#include "account/MobileStatusText.h"
#include "platform/ForegroundService.h"
#include "platform/Seam.h"

using namespace Qt::StringLiterals;

MobileNotification::MobileNotification(const Observable<QList<DeviceRecord>> &devices,
                                       const Observable<bool> &socketConnected, const LinkTable &tcp,
                                       const LinkTable &usb, const LinkTable &bluetooth, QObject *parent)
    : QObject(parent), devices(devices), socketConnected(socketConnected), tcp(tcp), usb(usb), bluetooth(bluetooth)
{
}

void MobileNotification::start()
{
    Seam<ForegroundService>::get().start();
    Seam<ForegroundService>::get().invoke(u"setAsForeground"_s);
    // The device marks follow the links of the mobile devices and the device list.
    for (const ObservableBase *watched : std::initializer_list<const ObservableBase *>{&tcp, &usb, &bluetooth, &devices})
        connect(watched, &ObservableBase::changed, this, &MobileNotification::update);
    update();
}

void MobileNotification::update()
{
    if (ended)
        return;
    const QStringList lines = MobileStatusText::deviceLines(devices.value(), {tcp.value(), usb.value(), bluetooth.value()});
    Seam<ForegroundService>::get().invoke(u"updateStatus"_s,
                                          {{u"text"_s, MobileStatusText::compose(socketConnected.value(), lines)}});
}

void MobileNotification::stopService()
{
    Seam<ForegroundService>::get().invoke(u"stop"_s);
}

void MobileNotification::end()
{
    ended = true;
    stopService();
}
