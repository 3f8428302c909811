#include "platform/DetachedLauncher.h"

#include <QCoreApplication>
#include <QProcess>

bool DetachedLauncher::startSelf(const QString &argument)
{
    return startProgram(program.isEmpty() ? QCoreApplication::applicationFilePath() : program, {argument});
}

bool DetachedLauncher::startProgram(const QString &executable, const QStringList &arguments)
{
    QProcess process;
    process.setProgram(executable);
    process.setArguments(arguments);
    if (process.startDetached()) {
        error.clear();
        return true;
    }
    error = process.errorString();
    return false;
}
