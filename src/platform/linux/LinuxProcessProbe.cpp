#include "platform/linux/LinuxProcessProbe.h"

#include <cerrno>
#include <csignal>
#include <sys/types.h>

bool LinuxProcessProbe::isRunning(qint64 pid) const
{
    if (pid <= 0 || pid != static_cast<pid_t>(pid))
        return false; // 0 and negatives address process groups, never one process
    if (::kill(static_cast<pid_t>(pid), 0) == 0)
        return true;
    return errno == EPERM;
}
