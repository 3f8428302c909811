#pragma once

#include <QString>

// One bridge per user (and one test-mode bridge beside it). The lock file holds the owner's pid
// and a newline; it is never deleted, the next start judges it by that pid.
class InstanceLock
{
public:
    static QString fileName(bool testMode);
    static QString path(bool testMode);

    // True when this process may run as the bridge; the lock file then names this process.
    // A live owner blocks; a stale, empty or unreadable lock, or one naming this process, is
    // taken over.
    static bool _acquireLock(bool testMode);
    static bool _isPidRunning(qint64 pid);
};
