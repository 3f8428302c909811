#pragma once

#include "executor/LocalCommands.h"
#include "executor/LocalPrinterService.h"

class CommandLinks;

// The bridge's own commands, as the executor reaches them: shared folders, OS printers, local
// paths, USB drives and direct Bluetooth printers. It owns the printer service. A command that is
// running holds nothing of the runner after its first wait, so the runner may go away while the
// executor still awaits one.
class LocalCommandRunner : public LocalCommands
{
public:
    // `bluetooth` may be null (no mobile Bluetooth on this build): direct Bluetooth printers then
    // count as not connected. It must outlive the runner.
    explicit LocalCommandRunner(CommandLinks *bluetooth = nullptr);

    QCoro::Task<CommandResult> _shareFolder(QString serial, DeviceRecord device, Ask ask) override;
    QCoro::Task<CommandResult> _printToLocalPrinter(QString serial, DeviceRecord device, Ask ask) override;
    QCoro::Task<CommandResult> _copyToLocalPath(QString serial, DeviceRecord device, Ask ask) override;
    QCoro::Task<CommandResult> _copyToUsb(QString serial, DeviceRecord device, Ask ask) override;
    QCoro::Task<CommandResult> _directBtPrint(QString serial, DeviceRecord device, Ask ask) override;

    LocalPrinterService &printerService() { return printers; }

private:
    CommandLinks *bluetooth;
    LocalPrinterService printers;
};
