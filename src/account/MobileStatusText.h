#pragma once

#include "common/Records.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The text of the mobile background service's notification: the server link's state and one
// line per mobile device.
namespace MobileStatusText {

// The link tables of the managers that serve mobile devices (serial_id -> up).
struct LinkStates
{
    QMap<QString, bool> tcp;
    QMap<QString, bool> usb;
    QMap<QString, bool> bluetooth;
};

// One line per mobile device of `devices`, in their order: "✓ {name}" while its link is up,
// "✗ {name}" otherwise, the name being the printer_name or "Unknown". Mobile devices are the
// "bluetooth" ones, and the "serial" and "pos" ones on USB (a raw_name beginning "usb:") or on
// TCP (a raw_path that is a TCP target). The state of a TCP row comes from the TCP table, of a
// USB row from the USB table, of the others from the Bluetooth table.
QStringList deviceLines(const QList<DeviceRecord> &devices, const LinkStates &states);

// "Server connected" or "Server not connected", then the device lines, one per line.
QString compose(bool socketConnected, const QStringList &deviceLines);

} // namespace MobileStatusText
