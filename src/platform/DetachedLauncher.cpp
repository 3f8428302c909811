#include "platform/DetachedLauncher.h"

#include <QCoreApplication>
#include <QProcess>

bool DetachedLauncher::startSelf(const QString &argument)
{
    return startProgram(QCoreApplication::applicationFilePath(), {argument});
}

bool DetachedLauncher::startProgram(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (process.startDetached()) {
        error.clear();
        return true;
    }
    error = process.errorString();
    return false;
}
