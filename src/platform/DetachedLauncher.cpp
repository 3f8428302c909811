#include "platform/DetachedLauncher.h"

#include <QCoreApplication>
#include <QProcess>

bool DetachedLauncher::startSelf(const QString &argument)
{
    QProcess process;
    process.setProgram(program.isEmpty() ? QCoreApplication::applicationFilePath() : program);
    process.setArguments({argument});
    if (process.startDetached()) {
        error.clear();
        return true;
    }
    error = process.errorString();
    return false;
}
