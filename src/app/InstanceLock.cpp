#include "app/InstanceLock.h"

#include "platform/Paths.h"
#include "platform/ProcessProbe.h"
#include "platform/Seam.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>

QString InstanceLock::fileName(bool testMode)
{
    return testMode ? QStringLiteral("instance-fiscal-test.lock") : QStringLiteral("instance.lock");
}

QString InstanceLock::path(bool testMode)
{
    return Seam<Paths>::get().applicationSupportDir() + QLatin1Char('/') + fileName(testMode);
}

bool InstanceLock::_isPidRunning(qint64 pid)
{
    return Seam<ProcessProbe>::get().isRunning(pid);
}

bool InstanceLock::_acquireLock(bool testMode)
{
    const QString lockPath = path(testMode);
    QFile existing(lockPath);
    if (existing.open(QIODevice::ReadOnly)) {
        bool isNumber = false;
        const qint64 owner = QString::fromUtf8(existing.readAll()).trimmed().toLongLong(&isNumber);
        existing.close();
        // Our own id in the lock is stale: after a restart the system may hand out the id the
        // last bridge had, and this process is certainly not another bridge.
        if (isNumber && owner != QCoreApplication::applicationPid() && _isPidRunning(owner))
            return false;
    }

    QDir().mkpath(QFileInfo(lockPath).absolutePath());
    // Written to a temporary file and moved over, so a reader never sees half a pid.
    QSaveFile lock(lockPath);
    if (lock.open(QIODevice::WriteOnly)) {
        lock.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n');
        lock.commit();
    }
    // A lock that cannot be written does not stop the bridge: there is nothing a second start
    // could do better.
    return true;
}
