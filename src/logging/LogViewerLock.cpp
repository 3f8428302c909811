#include "logging/LogViewerLock.h"

#include "logging/LogSink.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

QString LogViewerLock::defaultPath()
{
    return LogSink::directory() + QStringLiteral("/viewer.lock");
}

LogViewerLock::LogViewerLock(const QString &lockPath, const QString &raiseMarker)
    : lock(lockPath, QByteArray::number(QCoreApplication::applicationPid())), marker(raiseMarker)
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
    if (!lock.take()) {
        // A marker that cannot be written leaves the other viewer where it is; this one still
        // steps aside, as two viewers of one file would only compete.
        _writeFile(marker, QByteArray::number(QCoreApplication::applicationPid()));
        return true;
    }
    // Left by a viewer that ended before it saw it: nobody is waiting for an answer.
    QFile::remove(marker);
    return false;
}

void LogViewerLock::_releaseViewerLock()
{
    if (!lock.owned())
        return;
    QFile::remove(marker);
    lock.release();
}

bool LogViewerLock::takeRaiseRequest(const QString &raiseMarker)
{
    if (!QFile::exists(raiseMarker))
        return false;
    QFile::remove(raiseMarker);
    return true;
}
