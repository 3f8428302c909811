#include "platform/DetachedLauncher.h"

#include <QCoreApplication>
#include <QProcess>

bool DetachedLauncher::startSelf(const QString &argument)
{
    return QProcess::startDetached(QCoreApplication::applicationFilePath(), {argument});
}
