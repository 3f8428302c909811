#include "app/RunMode.h"

RunMode chooseRunMode(const QStringList &arguments)
{
    if (arguments.contains(QStringLiteral("--logs")))
        return RunMode::LogViewer;
    if (arguments.contains(QStringLiteral("--edi-progress")))
        return RunMode::EdiProgress;
    return RunMode::Bridge;
}
