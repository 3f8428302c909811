#pragma once

#include "common/Records.h"

#include <QCoro/QCoroTask>

class CommandLinks;
class LocalPrinterService;

// Documents and files the service sends to be put out on this computer: a PDF for an OS printer
// ("local"), a file dropped into a folder ("path"), raw bytes written to a file or device path
// ("copyToUsb"), raw bytes queued on a mobile Bluetooth printer spoken to "direct". Anticipated
// failures become the generic error result with the reason in the log; wrong-typed Ask fields
// throw AskFieldError.
namespace LocalOutputCommands {

QCoro::Task<CommandResult> _printToLocalPrinter(LocalPrinterService &printers, QString serial, DeviceRecord device,
                                                Ask ask);
QCoro::Task<CommandResult> _copyToLocalPath(QString serial, DeviceRecord device, Ask ask);
QCoro::Task<CommandResult> _copyToUsb(QString serial, QString protocol, DeviceRecord device, Ask ask);
// `links` may be null: the printer then counts as not connected.
CommandResult _directBtPrint(CommandLinks *links, const QString &serial, const DeviceRecord &device, const Ask &ask);

} // namespace LocalOutputCommands
