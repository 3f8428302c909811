#pragma once

#include "common/Records.h"

#include <QList>
#include <QString>
#include <QStringList>

// One kind of device (a `device_type`): how it is stored, shown and treated.
struct DeviceKindInfo
{
    QString key;   // the stored `device_type`
    QString label; // the name people see: "Fiscal Printer", "Pay Terminal", …
    QString icon;  // the Material icon of its list row, menu entry and picture placeholder
    // Spoken to in framed commands over a serial line, TCP or Bluetooth; the keep-alive may probe
    // it and its dot follows its link.
    bool fiscal = false;
    // A printer or folder whose presence is watched; its dot follows the presence.
    bool target = false;
    // The record keys it uses besides `device_type`, `is_active`, `serial_id` and `domain`.
    QStringList keys;
};

// The kinds of device the bridge knows, in the order the "Add Device" menu, the editor and
// `quillmarsh devices add` offer them. Every place that asks what a kind is, asks here.
//
// Types are matched without regard to letter case (the link managers and the executor always
// read them so). A type that is none of these (a mobile build's "bluetooth" device, a stray
// value) is no kind: not fiscal, not a target, shown by its own text.
namespace DeviceKinds {

const QList<DeviceKindInfo> &all();
// The keys of all(), in their order.
QStringList keys();
// The kind of a type, or nothing.
const DeviceKindInfo *find(const QString &type);
const DeviceKindInfo *of(const DeviceRecord &record);

// The stored key of a known kind ("serial" for "Serial"); the type itself otherwise.
QString keyOf(const QString &type);
QString keyOf(const DeviceRecord &record);

bool isFiscal(const QString &type);
bool isFiscal(const DeviceRecord &record);
bool isTarget(const QString &type);
bool isTarget(const DeviceRecord &record);
// How a fiscal device or pay terminal is reached, from its record: over TCP when its raw_path
// holds a TCP target, on a mobile build's USB line when its raw_name begins with "usb:".
bool isNetworked(const DeviceRecord &record);
bool isOnUsbLine(const DeviceRecord &record);
// The kind's label; an unknown type is shown as its own text.
QString label(const QString &type);
// The kind's icon; "device_unknown" for an unknown type.
QString icon(const QString &type);

} // namespace DeviceKinds
