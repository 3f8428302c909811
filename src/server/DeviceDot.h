#pragma once

#include "common/Records.h"

class HomeController;

// The state dot the bridge shows beside each device (the home screen's list, `quillmarsh
// status`): green when the device can take a command now, red when it cannot.
enum class DeviceDot { green, red };

// An inactive device is red. A fiscal device or pay terminal is green while its link is up (a
// device the keep-alive probes: while it answers). A printer or folder target is green while it
// is present. Any other kind is green.
DeviceDot deviceDot(HomeController &home, const DeviceRecord &record);

// "green" or "red".
const char *deviceDotName(DeviceDot dot);
