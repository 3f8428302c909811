#pragma once

#include "common/Observable.h"
#include "common/Records.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

// The mobile background service's notification for a logged-in account: the service starts
// with the account, and its text (MobileStatusText) follows the server link's state, the device
// list and the links of the mobile devices. Nothing shows on desktop builds.
class MobileNotification : public QObject
{
    Q_OBJECT
public:
    using LinkTable = Observable<QMap<QString, bool>>;

    // Everything the text is made of; all of it outlives this object.
    MobileNotification(const Observable<QList<DeviceRecord>> &devices, const Observable<bool> &socketConnected,
                       const LinkTable &tcp, const LinkTable &usb, const LinkTable &bluetooth,
                       QObject *parent = nullptr);

    // Starts the service in the foreground and keeps its text up to date from now on.
    void start();
    // Writes the text again (the link state is not an observable the object follows).
    void update();
    // Stops the service; the text still follows until end().
    void stopService();
    // Stops the service for good: no text is written any more.
    void end();

private:
    const Observable<QList<DeviceRecord>> &devices;
    const Observable<bool> &socketConnected;
    const LinkTable &tcp;
    const LinkTable &usb;
    const LinkTable &bluetooth;
    bool ended = false;
};
