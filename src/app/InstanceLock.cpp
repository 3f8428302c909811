#include "app/InstanceLock.h"

#include "platform/OwnerLock.h"
#include "platform/Paths.h"
#include "platform/Seam.h"

#include <QCoreApplication>

#include <map>
#include <memory>

QString InstanceLock::fileName(bool testMode)
{
    return testMode ? QStringLiteral("instance-fiscal-test.lock") : QStringLiteral("instance.lock");
}

QString InstanceLock::path(bool testMode)
{
    return Seam<Paths>::get().applicationSupportDir() + QLatin1Char('/') + fileName(testMode);
}

bool InstanceLock::_acquireLock(bool testMode)
{
    // Held until the process ends; the system lets go of them then, however it ends.
    static std::map<QString, std::unique_ptr<OwnerLock>> held;
    const QString lockPath = path(testMode);
    std::unique_ptr<OwnerLock> &lock = held[lockPath];
    if (!lock)
        lock = std::make_unique<OwnerLock>(lockPath, QByteArray::number(QCoreApplication::applicationPid()) + '\n');
    return lock->take();
}
