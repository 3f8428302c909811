#include "platform/windows/WindowsProcessProbe.h"

#include <QProcess>
#include <QRegularExpression>

bool WindowsProcessProbe::isRunning(qint64 pid) const
{
    QProcess tasklist;
    tasklist.start(QStringLiteral("tasklist"),
                   {QStringLiteral("/FI"), QStringLiteral("PID eq %1").arg(pid), QStringLiteral("/NH")});
    if (!tasklist.waitForFinished(10000) || tasklist.exitStatus() != QProcess::NormalExit
        || tasklist.exitCode() != 0) {
        tasklist.kill();
        return false;
    }
    // tasklist writes in the console's code page, which is the local 8-bit encoding.
    const QString listing = QString::fromLocal8Bit(tasklist.readAllStandardOutput());
    // Whole-number match, so pid 12 is not found inside "4123".
    const QRegularExpression wholeId(QStringLiteral("(?<!\\d)%1(?!\\d)").arg(pid));
    return listing.contains(wholeId);
}
