#include "platform/ConfinedFiles.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ConfinedFiles {

namespace {

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Closes a descriptor when it goes out of scope.
struct Fd
{
    int fd = -1;
    explicit Fd(int fd) : fd(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

QByteArray magicLink(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

// The real path of what the descriptor refers to, as the kernel keeps it; empty when it cannot
// be told (then nothing counts as inside).
QString realPathOf(int fd)
{
    QByteArray buffer(4096, '\0');
    const ssize_t length = ::readlink(magicLink(fd).constData(), buffer.data(), size_t(buffer.size()));
    if (length <= 0 || length >= buffer.size())
        return QString();
    buffer.truncate(length);
    if (!buffer.startsWith('/'))
        return QString(); // not a path of the file system (a pipe, a socket, ...)
    return QFile::decodeName(buffer);
}

Outcome failed(const QString &text)
{
    Outcome outcome;
    outcome.status = Status::Failed;
    outcome.error = text;
    return outcome;
}

Outcome withStatus(Status status)
{
    Outcome outcome;
    outcome.status = status;
    return outcome;
}

// Opens the folder (links followed) for use as the base of *at() calls and checks that it lies
// inside `root`. A descriptor below 0 with `outcome` set when it does not.
int openCheckedFolder(const QString &root, const QString &folder, Outcome *outcome)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *outcome = failed(QStringLiteral("Cannot open %1: %2").arg(folder, errnoText(errno)));
        return -1;
    }
    if (!isWithin(realPathOf(fd), root)) {
        ::close(fd);
        *outcome = withStatus(Status::Outside);
        return -1;
    }
    return fd;
}

bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/');
}

} // namespace

bool isWithin(const QString &path, const QString &root)
{
    if (path.isEmpty() || root.isEmpty())
        return false;
    if (path == root)
        return true;
    const QString prefix = root.endsWith(u'/') ? root : root + u'/';
    return path.startsWith(prefix);
}

Outcome readFile(const QString &root, const QString &path, qint64 maxBytes, bool contents)
{
    // O_PATH opens nothing on the device behind the name (a FIFO does not block, a device node is
    // not touched) and needs no read right; it is enough to look at what the name leads to.
    const Fd handle(::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC));
    if (handle.fd < 0)
        return withStatus(Status::NotFound);
    if (!isWithin(realPathOf(handle.fd), root))
        return withStatus(Status::Outside);
    struct stat status{};
    if (::fstat(handle.fd, &status) != 0 || !S_ISREG(status.st_mode))
        return withStatus(Status::NotFound);
    Outcome outcome;
    outcome.size = qint64(status.st_size);
    if (outcome.size > maxBytes) {
        outcome.status = Status::TooLarge;
        return outcome;
    }
    if (!contents) {
        outcome.status = Status::Ok;
        return outcome;
    }

    // Reopening through the descriptor's own link reaches the very file that was checked, not
    // whatever the name leads to now.
    const Fd file(::open(magicLink(handle.fd).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.fd < 0)
        return failed(QStringLiteral("Cannot read %1: %2").arg(path, errnoText(errno)));
    QByteArray bytes;
    bytes.reserve(qsizetype(outcome.size));
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(file.fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return failed(QStringLiteral("Cannot read %1: %2").arg(path, errnoText(errno)));
        }
        if (got == 0)
            break;
        bytes.append(chunk, qsizetype(got));
        if (bytes.size() > maxBytes) { // it grew while being read
            outcome.status = Status::TooLarge;
            outcome.size = bytes.size();
            return outcome;
        }
    }
    outcome.status = Status::Ok;
    outcome.size = bytes.size();
    outcome.bytes = std::move(bytes);
    return outcome;
}

Outcome writeFile(const QString &root, const QString &folder, const QString &name, const QByteArray &bytes)
{
    const QString target = folder + u'/' + name;
    if (!isPlainName(name))
        return failed(QStringLiteral("Cannot open %1: %2").arg(target, errnoText(EISDIR)));
    Outcome outcome;
    const Fd dir(openCheckedFolder(root, folder, &outcome));
    if (dir.fd < 0)
        return outcome;

    const QByteArray finalName = QFile::encodeName(name);
    QByteArray temporary = finalName + ".tmp";
    int fd = -1;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        fd = ::openat(dir.fd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            break;
        temporary = finalName + '.' + QByteArray::number(attempt) + ".tmp";
    }
    if (fd < 0)
        return failed(QStringLiteral("Cannot open %1: %2").arg(target, errnoText(errno)));
    const Fd file(fd);
    const auto discard = [&](int code) {
        ::unlinkat(dir.fd, temporary.constData(), 0);
        return failed(QStringLiteral("Cannot write %1: %2").arg(target, errnoText(code)));
    };
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(file.fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return discard(errno);
        }
        done += put;
    }
    if (::renameat(dir.fd, temporary.constData(), dir.fd, finalName.constData()) != 0)
        return discard(errno);
    outcome.status = Status::Ok;
    outcome.size = bytes.size();
    return outcome;
}

Outcome removeFile(const QString &root, const QString &folder, const QString &name)
{
    const QString target = folder + u'/' + name;
    if (!isPlainName(name))
        return failed(QStringLiteral("Cannot delete %1: %2").arg(target, errnoText(EISDIR)));
    Outcome outcome;
    const Fd dir(openCheckedFolder(root, folder, &outcome));
    if (dir.fd < 0)
        return outcome;
    if (::unlinkat(dir.fd, QFile::encodeName(name).constData(), 0) != 0)
        return failed(QStringLiteral("Cannot delete %1: %2").arg(target, errnoText(errno)));
    outcome.status = Status::Ok;
    return outcome;
}

} // namespace ConfinedFiles
