#pragma once

#include "common/Records.h"
#include "edi/EdiFolderWatcher.h"
#include "presence/PathPresenceManager.h"

#include <QString>

#include <optional>

class HomeController;

// The state dot the bridge shows beside each device: green when the device can take a command
// now, red when it cannot.
enum class DeviceDot { green, red };

// "green" or "red".
const char *deviceDotName(DeviceDot dot);

// What the bridge tells about one device's state, worked out in one place for the home screen's
// list and detail pane and for `quillmarsh status`, so that they cannot disagree.
struct DeviceStatus
{
    // An inactive device is red. A fiscal device or pay terminal is green while it is connected;
    // a printer or folder target while it is present. Any other kind is green.
    DeviceDot dot = DeviceDot::green;
    // Fiscal kinds: whether the device can be reached now. A device the keep-alive probes: while
    // it answers. Any other: while its link is up (its TCP link when it is networked, else its
    // serial line). Nothing for the other kinds.
    std::optional<bool> connected;
    // The list row's second tooltip line: "Network: {host}:{port} (connected|unreachable)" for a
    // networked fiscal device, "Target found: {path}" (or not found, cannot check) for a target,
    // else empty.
    QString presence;
    // Target kinds: the presence of the target (a device without an entry is unverified).
    std::optional<PresenceState> target;
    // EDI folders: the last file's outcome, nothing before the first.
    std::optional<EdiLastResult> lastEdi;
    // While the dot is red, why, as far as the bridge knows it from the device's link or target
    // ("No connection to 192.168.1.50:9100", "The device does not answer"); empty while green.
    QString reason;

    // "Found", "Not found" or "Cannot be checked"; empty without a target.
    QString targetText() const;
};

// The status of a record in the account's running services.
DeviceStatus deviceStatus(HomeController &home, const DeviceRecord &record);
