#pragma once

#include "common/Records.h"

#include <QCoro/QCoroTask>

// The commands the bridge carries out itself instead of sending them to a device: shared-folder
// access and local output (OS printers, local paths, USB drives, direct Bluetooth printers).
// The executor routes to these by command name and device type; each returns the Command
// result that is answered to the service.
class LocalCommands
{
public:
    virtual ~LocalCommands() = default;

    // "getFile", "checkFile", "findFiles", "removeFile" on a "share" device.
    virtual QCoro::Task<CommandResult> _shareFolder(QString serial, DeviceRecord device, Ask ask) = 0;
    // "printToPrinter" on a "local" device.
    virtual QCoro::Task<CommandResult> _printToLocalPrinter(QString serial, DeviceRecord device, Ask ask) = 0;
    // "copyToLocalPath" on a "path" device.
    virtual QCoro::Task<CommandResult> _copyToLocalPath(QString serial, DeviceRecord device, Ask ask) = 0;
    // "copyToUsb" on any device but a "bluetooth"/"direct" one.
    virtual QCoro::Task<CommandResult> _copyToUsb(QString serial, DeviceRecord device, Ask ask) = 0;
    // "copyToUsb" on a "bluetooth" device spoken to "direct".
    virtual QCoro::Task<CommandResult> _directBtPrint(QString serial, DeviceRecord device, Ask ask) = 0;
};
