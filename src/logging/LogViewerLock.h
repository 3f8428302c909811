#pragma once

#include "platform/OwnerLock.h"

#include <QString>

// One log viewer at a time. The running viewer holds its lock file (platform/OwnerLock.h), which
// names its process id; a second viewer that cannot take it writes its own id into the raise
// marker, which the running viewer notices on its next tick: it deletes the marker and comes to
// the front.
class LogViewerLock
{
public:
    // "viewer.lock" in the log directory.
    static QString defaultPath();

    // lockPath: the lock file; raiseMarker: the marker a second viewer writes.
    LogViewerLock(const QString &lockPath, const QString &raiseMarker);

    // True when another viewer holds the lock; the raise marker then asks it to come to the
    // front. Otherwise this process takes the lock (and a marker nobody answered goes). Any
    // failure answers false, so the viewer starts rather than never.
    bool _anotherViewerIsRunning();
    // Deletes the lock (and a raise marker that this viewer will no longer answer) when this
    // process holds it. Failures are ignored.
    void _releaseViewerLock();

    // Whether a raise was asked for. The marker is deleted; when that fails the next call sees
    // it again.
    static bool takeRaiseRequest(const QString &raiseMarker);

    QString path() const { return lock.path(); }

private:
    static bool _writeFile(const QString &path, const QByteArray &content);

    OwnerLock lock;
    QString marker;
};
