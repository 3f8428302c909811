#pragma once

#include "platform/RfcommChannel.h"

#include <QCoro/QCoroTask>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

// Desktop Bluetooth serial channels, written "bt:{address}" in a device's port. The links go
// through the native RFCOMM component behind RfcommChannel (a Seam); where there is none every
// request fails and nothing is ever received.
namespace MacBluetoothRfcomm {

struct PairedDevice
{
    QString address;
    QString name;
};

// Outcome of one request to the component.
struct Outcome
{
    bool ok = false;
    QString error; // when not ok
};

// True for a port written "bt:..." in any letter case.
bool isPort(const QString &port);
// The text after "bt:".
QString addressOf(const QString &port);
// What to show for a port: the port itself, or "{name} (Bluetooth)" (the address when the
// device's name is not known).
QString label(const QString &port);
// The paired devices. Nothing fills this list yet, so it is always empty.
QList<PairedDevice> paired();

// Completes when the link is open; fails when the component refuses or gives no answer within
// `timeout`.
QCoro::Task<Outcome> open(QString address, std::chrono::milliseconds timeout = std::chrono::seconds(25));
QCoro::Task<Outcome> close(QString address);
// True only when the component answered that the bytes were written; a missing result counts
// as not written. `error` is set when the request itself failed.
struct WriteOutcome
{
    bool written = false;
    QString error;
};
QCoro::Task<WriteOutcome> write(QString address, QByteArray bytes);

// The shared stream of everything the component received, on all links. Opened on first use.
class Events : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void message(const QVariant &message);
};
Events *events();

// Subscribes `onData` to the bytes received on the link of `address`: events of other links
// and events whose data is not a byte array are left out. The subscription ends with `context`
// or when the returned connection is disconnected.
QMetaObject::Connection listen(const QString &address, QObject *context, std::function<void(const QByteArray &)> onData);

} // namespace MacBluetoothRfcomm
