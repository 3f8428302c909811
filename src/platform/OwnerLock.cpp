#include "platform/OwnerLock.h"

#include "platform/FileSystemOps.h"
#include "platform/ProcessProbe.h"
#include "platform/Seam.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {
// Lock files hold a process id; anything much larger is not one of them.
constexpr qint64 maxLockBytes = 256;
} // namespace

OwnerLock::OwnerLock(const QString &path, const QByteArray &content) : filePath(path), content(content) {}

OwnerLock::~OwnerLock()
{
    if (owner == Owner::System)
        _letGo();
}

bool OwnerLock::take()
{
    if (owned())
        return true;
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    QString error;
    switch (_hold(&error)) {
    case Hold::Taken:
        owner = Owner::System;
        return true;
    case Hold::Busy:
        return false;
    case Hold::Unavailable:
        break;
    }
    if (liveOwner(filePath) != 0)
        return false;
    // Written beside the file and moved over it, so a reader never sees half an id. A lock that
    // cannot be written does not keep this process out: there is nothing a later try could do
    // better.
    QSaveFile file(filePath);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(content);
        file.commit();
    }
    owner = Owner::Recorded;
    return true;
}

void OwnerLock::release()
{
    switch (owner) {
    case Owner::None:
        return;
    case Owner::System:
        // Deleted before the lock goes, so nobody takes a lock on a file that is about to vanish;
        // one who opened it just before checks, after locking, that the path still leads to it.
        if (_stillAtPath())
            QFile::remove(filePath);
        _letGo();
        break;
    case Owner::Recorded:
        if (recordedOwner(filePath) == QCoreApplication::applicationPid())
            QFile::remove(filePath);
        break;
    }
    owner = Owner::None;
}

qint64 OwnerLock::recordedOwner(const QString &path)
{
    QByteArray bytes;
    if (FileSystemOps::readRegularFile(path, maxLockBytes, &bytes) != FileSystemOps::ReadOutcome::Read)
        return 0;
    bool isNumber = false;
    const qint64 pid = QString::fromUtf8(bytes).trimmed().toLongLong(&isNumber);
    return isNumber && pid > 0 ? pid : 0;
}

qint64 OwnerLock::liveOwner(const QString &path)
{
    const qint64 pid = recordedOwner(path);
    if (pid == 0 || pid == QCoreApplication::applicationPid())
        return 0;
    return Seam<ProcessProbe>::get().runsThisProgram(pid) ? pid : 0;
}
