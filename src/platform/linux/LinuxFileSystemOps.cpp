#include "platform/FileSystemOps.h"

#include <QFile>
#include <QFileDevice>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileSystemOps {

namespace {
QString errnoText(int code)
{
    return qt_error_string(code);
}

qint64 nanos(const struct timespec &t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileStatus statusOf(const struct stat &st)
{
    return FileStatus{qint64(st.st_size), nanos(st.st_mtim), nanos(st.st_ctim)};
}

// The inode number alone comes back when a file is deleted and another one created at once;
// the birth time (where the file system keeps one) tells them apart.
quint64 identityOf(int dirFd, const char *name, ino_t inode)
{
    struct statx sx;
    quint64 identity = quint64(inode);
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
        identity ^= (quint64(sx.stx_btime.tv_sec) * 1000000000ULL + sx.stx_btime.tv_nsec) * 0x9E3779B97F4A7C15ULL;
    return identity;
}

EntryKind kindOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return EntryKind::File;
    if (S_ISDIR(mode))
        return EntryKind::Folder;
    if (S_ISLNK(mode))
        return EntryKind::Link;
    return EntryKind::Other;
}
} // namespace

bool listFolder(const QString &folder, QList<FolderEntry> *entries, QString *error, unsigned details)
{
    entries->clear();
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        if (error)
            *error = errnoText(errno);
        return false;
    }
    const int dirFd = ::dirfd(dir);
    for (;;) {
        errno = 0;
        const struct dirent *entry = ::readdir(dir);
        if (!entry) {
            const int code = errno;
            ::closedir(dir);
            if (code != 0) {
                if (error)
                    *error = errnoText(code);
                return false;
            }
            return true;
        }
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        FolderEntry item;
        item.name = QFile::decodeName(name);
        if (details & ListIdentity)
            item.identity = identityOf(dirFd, name, entry->d_ino);
        switch (entry->d_type) {
        case DT_REG: item.kind = EntryKind::File; break;
        case DT_DIR: item.kind = EntryKind::Folder; break;
        case DT_LNK: item.kind = EntryKind::Link; break;
        case DT_UNKNOWN: {
            // Some file systems do not fill in the type; ask for this entry alone.
            struct stat st;
            item.kind = ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? kindOfMode(st.st_mode)
                                                                              : EntryKind::Other;
            break;
        }
        default: item.kind = EntryKind::Other; break;
        }
        if ((details & ListFileStatus) && item.kind == EntryKind::File) {
            struct stat st;
            if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                item.status = statusOf(st);
        }
        entries->append(std::move(item));
    }
}

std::optional<FileStatus> fileStatus(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return statusOf(st);
}

bool entryExists(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
        return true;
    return errno != ENOENT && errno != ENOTDIR;
}

bool renameReplacing(const QString &from, const QString &to, QString *error)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (error)
        *error = errnoText(errno);
    return false;
}

RenameOutcome renameNoReplace(const QString &from, const QString &to, QString *error)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    auto fail = [error](int code) {
        if (error)
            *error = errnoText(code);
        if (code == EEXIST)
            return RenameOutcome::TargetExists;
        if (code == EXDEV)
            return RenameOutcome::OtherVolume;
        return RenameOutcome::Failed;
    };

    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return RenameOutcome::Renamed;
    if (errno != EINVAL && errno != ENOSYS)
        return fail(errno);

    // The file system cannot rename without replacing. A hard link fails on an existing name just
    // the same; for a moment both names exist, which loses nothing.
    if (::link(source.constData(), target.constData()) == 0) {
        if (::unlink(source.constData()) == 0)
            return RenameOutcome::Renamed;
        const int code = errno;
        ::unlink(target.constData());
        return fail(code);
    }
    if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS)
        return fail(errno);

    // No hard links either (FAT, some network shares): look, then rename.
    if (entryExists(to))
        return fail(EEXIST);
    if (::rename(source.constData(), target.constData()) == 0)
        return RenameOutcome::Renamed;
    return fail(errno);
}

std::optional<NodeIdentity> nodeIdentity(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return NodeIdentity{quint64(st.st_dev), quint64(st.st_ino)};
}

ReadOutcome readRegularFile(const QString &path, qint64 limit, QByteArray *bytes, FileStatus *status, QString *error)
{
    bytes->clear();
    auto fail = [error](int code) {
        if (error)
            *error = errnoText(code);
        return ReadOutcome::Failed;
    };
    // Non-blocking, so that a FIFO without a writer does not hold the open; a link is refused.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(errno);
    struct FdCloser
    {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return fail(errno);
    if (!S_ISREG(st.st_mode))
        return ReadOutcome::NotRegular;
    if (status)
        *status = statusOf(st);
    if (st.st_size > limit)
        return ReadOutcome::TooLarge;

    // One buffer of the size the file had when it was opened; a file that grows meanwhile is
    // read on up to the limit (the caller compares the status afterwards anyway).
    QByteArray data(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        if (filled == data.size()) {
            if (data.size() > limit)
                return ReadOutcome::TooLarge;
            char probe;
            const ssize_t more = ::read(fd, &probe, 1);
            if (more == 0)
                break;
            if (more < 0) {
                if (errno == EINTR)
                    continue;
                return fail(errno);
            }
            data.resize(std::min<qsizetype>(qMax<qsizetype>(data.size() * 2, 4096), limit + 1));
            data[filled++] = probe;
            continue;
        }
        const ssize_t got = ::read(fd, data.data() + filled, size_t(data.size() - filled));
        if (got == 0) {
            data.truncate(filled);
            break;
        }
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        filled += got;
    }
    if (data.size() > limit)
        return ReadOutcome::TooLarge;
    *bytes = std::move(data);
    return ReadOutcome::Read;
}

OpenOutcome openRegularFile(const QString &path, QFile &file, QString *error)
{
    // Without O_NONBLOCK, opening a FIFO for reading waits for a writer that may never come.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT)
            return OpenOutcome::Missing;
        if (error)
            *error = errnoText(code);
        return OpenOutcome::Failed;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        if (error)
            *error = errnoText(code);
        return OpenOutcome::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return OpenOutcome::NotRegular;
    }
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        if (error)
            *error = file.errorString();
        ::close(fd);
        return OpenOutcome::Failed;
    }
    return OpenOutcome::Opened;
}

bool syncFile(QFileDevice &file, QString *error)
{
    if (!file.flush() || ::fsync(file.handle()) != 0) {
        if (error)
            *error = file.error() != QFileDevice::NoError ? file.errorString() : errnoText(errno);
        return false;
    }
    return true;
}

void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace FileSystemOps
