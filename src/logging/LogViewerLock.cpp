#include "logging/LogViewerLock.h"

#include "logging/LogSink.h"
#include "platform/ProcessProbe.h"
#include "platform/Seam.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

namespace {
// The pid a lock file names; 0 when it holds none.
qint64 lockOwner(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool isNumber = false;
    const qint64 pid = QString::fromUtf8(file.read(64)).trimmed().toLongLong(&isNumber);
    return isNumber ? pid : 0;
}
} // namespace

QString LogViewerLock::defaultPath()
{
    return LogSink::directory() + QStringLiteral("/viewer.lock");
}

LogViewerLock::LogViewerLock(const QString &lockPath, const QString &raiseMarker)
    : lockPath(lockPath), marker(raiseMarker)
{
}

bool LogViewerLock::_writeFile(const QString &path, const QByteArray &content)
{
    // Written beside the target and moved over it, so the other process never reads half an id.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(content);
    return file.commit();
}

bool LogViewerLock::_anotherViewerIsRunning()
{
    const qint64 own = QCoreApplication::applicationPid();
    const QByteArray ownText = QByteArray::number(own);
    const qint64 owner = lockOwner(lockPath);
    if (owner > 0 && owner != own && Seam<ProcessProbe>::get().isRunning(owner)) {
        // A marker that cannot be written leaves the other viewer where it is; this one still
        // steps aside, as two viewers of one file would only compete.
        _writeFile(marker, ownText);
        return true;
    }
    _writeFile(lockPath, ownText);
    return false;
}

void LogViewerLock::_releaseViewerLock()
{
    if (lockOwner(lockPath) == QCoreApplication::applicationPid())
        QFile::remove(lockPath);
}

bool LogViewerLock::takeRaiseRequest(const QString &raiseMarker)
{
    if (!QFile::exists(raiseMarker))
        return false;
    QFile::remove(raiseMarker);
    return true;
}
