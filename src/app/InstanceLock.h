#pragma once

#include <QString>

// One bridge per user (and one test-mode bridge beside it). The lock file holds the owner's pid
// and a newline; it is never deleted. The owner keeps it locked by the system for as long as it
// runs (platform/OwnerLock.h), so two bridges started at the same instant cannot both get it, and
// one that ended in any way leaves nothing that blocks the next start.
class InstanceLock
{
public:
    static QString fileName(bool testMode);
    static QString path(bool testMode);

    // True when this process may run as the bridge; the lock file then names this process, and
    // this process holds it until it ends. A running bridge blocks; a lock left by one that
    // ended, an empty or unreadable lock, or one naming an unrelated process, is taken over.
    static bool _acquireLock(bool testMode);
};
