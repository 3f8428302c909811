#include "platform/linux/LinuxProcessProbe.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {
// The target of a /proc link; empty when it cannot be read.
QByteArray readLink(const QByteArray &link)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    return length > 0 ? QByteArray(target, qsizetype(length)) : QByteArray();
}
} // namespace

LinuxProcessProbe::LinuxProcessProbe(const QString &program)
    : program(program.isEmpty() ? programName(readLink("/proc/self/exe")) : QFileInfo(program).fileName())
{
}

QString LinuxProcessProbe::programName(const QByteArray &exeLink)
{
    if (exeLink.isEmpty())
        return QString();
    QByteArray path = exeLink;
    // The kernel marks the link of a process whose executable was deleted or replaced since.
    static const QByteArray replaced = " (deleted)";
    if (path.endsWith(replaced))
        path.chop(replaced.size());
    return QFileInfo(QFile::decodeName(path)).fileName();
}

bool LinuxProcessProbe::isRunning(qint64 pid) const
{
    if (pid <= 0 || pid != static_cast<pid_t>(pid))
        return false; // 0 and negatives address process groups, never one process
    if (::kill(static_cast<pid_t>(pid), 0) == 0)
        return true;
    return errno == EPERM;
}

bool LinuxProcessProbe::runsThisProgram(qint64 pid) const
{
    if (!isRunning(pid))
        return false;
    if (program.isEmpty())
        return true;
    return programName(readLink("/proc/" + QByteArray::number(pid) + "/exe")) == program;
}
