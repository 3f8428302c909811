#include "platform/OwnerLock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
} // namespace

OwnerLock::Hold OwnerLock::_hold(QString *error)
{
    const QByteArray name = QFile::encodeName(filePath);
    // The owner before may delete the file between this open and this lock; a lock on a file
    // the path no longer leads to would keep nobody out, so that case opens again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Without waiting: a FIFO put in the file's place neither blocks nor counts as a lock.
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) {
            *error = qt_error_string(errno);
            return Hold::Unavailable;
        }
        struct stat opened;
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            *error = QStringLiteral("not a regular file");
            ::close(fd);
            return Hold::Unavailable;
        }
        int locked;
        do
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            const int code = errno;
            ::close(fd);
            if (code == EWOULDBLOCK)
                return Hold::Busy;
            *error = qt_error_string(code);
            return Hold::Unavailable;
        }
        struct stat atPath;
        if (::stat(name.constData(), &atPath) != 0 || !sameFile(opened, atPath)) {
            ::close(fd);
            continue;
        }
        // Written over the old id, then cut to length: a reader never finds the file empty.
        // A failed write leaves the lock held all the same; the id is only for those who look.
        [[maybe_unused]] const bool written =
            ::pwrite(fd, content.constData(), size_t(content.size()), 0) == ssize_t(content.size())
            && ::ftruncate(fd, off_t(content.size())) == 0;
        handle = fd;
        return Hold::Taken;
    }
    *error = QStringLiteral("the file keeps being replaced");
    return Hold::Unavailable;
}

bool OwnerLock::_stillAtPath() const
{
    struct stat held, atPath;
    return handle >= 0 && ::fstat(int(handle), &held) == 0
           && ::lstat(QFile::encodeName(filePath).constData(), &atPath) == 0 && sameFile(held, atPath);
}

void OwnerLock::_letGo()
{
    if (handle >= 0)
        ::close(int(handle));
    handle = -1;
}
