#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// A lock file that names its owner: the instance lock, the log viewer's and the EDI popup's.
//
// Taking it is one step that two processes starting at the same instant cannot both win: the file
// is opened and locked by the operating system (flock on Linux, LockFileEx on Windows), and the
// system holds that lock for as long as the owner keeps the file open, which this object does
// until it is destroyed or released. The system also lets go when the owner ends in any way, so
// a crashed owner blocks nobody, and an unrelated process that later gets the owner's id does
// not either: the id in the file only tells others who the owner is.
//
// Where the system cannot lock the file (it cannot be opened, or its file system has no locks),
// the recorded id decides as it did before: a running process of this program other than this
// one holds it; anything else is taken over by writing the own id.
class OwnerLock
{
public:
    // content: what the file holds while this process owns it (its id, in the form the file's
    // readers expect).
    OwnerLock(const QString &path, const QByteArray &content);
    // Lets go of the lock; the file stays.
    ~OwnerLock();
    OwnerLock(const OwnerLock &) = delete;
    OwnerLock &operator=(const OwnerLock &) = delete;

    // True when this process owns the lock now (also when it already did); false when another
    // owner holds it.
    bool take();
    bool owned() const { return owner != Owner::None; }
    // Deletes the file while it is still this owner's, then lets go. Failures are ignored.
    void release();

    QString path() const { return filePath; }

    // For those who only look, never take: the id recorded in the file when it names a running
    // process of this program other than this one; 0 otherwise.
    static qint64 liveOwner(const QString &path);
    // The id a lock file records; 0 when it holds none (missing, not a regular file, no number).
    static qint64 recordedOwner(const QString &path);

private:
    enum class Hold { Taken, Busy, Unavailable };
    enum class Owner { None, System, Recorded };

    // The system's lock on the file, in per-OS files. _hold opens and locks the file without
    // waiting and writes the content in place (the lock belongs to this very file, so it is not
    // replaced by a rename); _stillAtPath tells whether the path still leads to the locked file;
    // _letGo closes it.
    Hold _hold(QString *error);
    bool _stillAtPath() const;
    void _letGo();

    QString filePath;
    QByteArray content;
    Owner owner = Owner::None;
    qintptr handle = -1;
};
