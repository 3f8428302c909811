#include "executor/LocalCommandRunner.h"

#include "executor/AskFields.h"
#include "executor/LocalOutputCommands.h"
#include "executor/LocalResults.h"
#include "executor/SerialExecutor.h"
#include "executor/ShareFolderCommands.h"

LocalCommandRunner::LocalCommandRunner(CommandLinks *bluetooth) : bluetooth(bluetooth) {}

QCoro::Task<CommandResult> LocalCommandRunner::_shareFolder(QString serial, DeviceRecord device, Ask ask)
{
    const QString command = AskFields::text(ask, QStringLiteral("command"));
    auto task = ShareFolderCommands::_shareFolder(serial, command, device, ask);
    co_return co_await task;
}

QCoro::Task<CommandResult> LocalCommandRunner::_printToLocalPrinter(QString serial, DeviceRecord device, Ask ask)
{
    auto task = LocalOutputCommands::_printToLocalPrinter(printers, serial, device, ask);
    co_return co_await task;
}

QCoro::Task<CommandResult> LocalCommandRunner::_copyToLocalPath(QString serial, DeviceRecord device, Ask ask)
{
    auto task = LocalOutputCommands::_copyToLocalPath(serial, device, ask);
    co_return co_await task;
}

QCoro::Task<CommandResult> LocalCommandRunner::_copyToUsb(QString serial, DeviceRecord device, Ask ask)
{
    auto task = LocalOutputCommands::_copyToUsb(serial, SerialExecutor::protocolOf(device), device, ask);
    co_return co_await task;
}

QCoro::Task<CommandResult> LocalCommandRunner::_directBtPrint(QString serial, DeviceRecord device, Ask ask)
{
    co_return LocalOutputCommands::_directBtPrint(bluetooth, serial, device, ask);
}
