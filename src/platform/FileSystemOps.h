#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

class QFile;
class QFileDevice;

// File-system calls that Qt does not offer in the form the EDI forwarding needs: folder listings
// that do not query every entry, file status with the full precision of the file system, and a
// rename that never replaces an existing entry. One implementation per OS, chosen by CMake.
namespace FileSystemOps {

enum class EntryKind { File, Folder, Link, Other };

// Size and time stamps of a regular file as one status query returns them. The times are in
// nanoseconds since the epoch, as precise as the file system keeps them; a rewrite changes at
// least the change time even when size and modification time are put back.
struct FileStatus
{
    qint64 size = 0;
    qint64 modified = 0;
    qint64 changed = 0;

    bool operator==(const FileStatus &) const = default;
};

struct FolderEntry
{
    QString name;
    EntryKind kind = EntryKind::Other; // a link is reported as Link, never as what it points to
    // Tells a re-created entry from the one that had the same name before (inode number and
    // birth time on Linux, creation time on Windows). Only with ListIdentity; 0 otherwise.
    quint64 identity = 0;
    // Only with ListFileStatus, for regular files whose status could be queried.
    std::optional<FileStatus> status;
};

// What listFolder reports besides names and kinds.
enum ListDetail : unsigned { ListKinds = 0, ListIdentity = 1, ListFileStatus = 2 };

// The direct entries of a folder, without "." and "..". False with the reason when the folder
// cannot be opened or read. Kinds come from the listing itself; identities and file status cost a
// query per entry, made relative to the open folder, which is much cheaper than one per full path.
bool listFolder(const QString &folder, QList<FolderEntry> *entries, QString *error = nullptr,
                unsigned details = ListKinds);

// Status of a regular file (links are not followed); nothing when the path is not a regular file
// or cannot be queried.
std::optional<FileStatus> fileStatus(const QString &path);

// True when any entry (file, folder, link, even a dangling one) has this path. When the answer
// cannot be found out, the entry counts as existing, so callers never overwrite on a guess.
bool entryExists(const QString &path);

enum class RenameOutcome { Renamed, TargetExists, OtherVolume, Failed };

// Renames `from` to `to` in one step, failing with TargetExists instead of replacing an entry
// that appeared at `to` meanwhile.
RenameOutcome renameNoReplace(const QString &from, const QString &to, QString *error = nullptr);

// Renames `from` over `to` in one step, replacing what is there: a reader of `to` sees the old
// content or the new, never neither. False (and why) when it cannot.
bool renameReplacing(const QString &from, const QString &to, QString *error = nullptr);

// What the file system knows a folder (or file) by, following links: two paths with the same
// identity are the same folder, whatever links or mounts lead there.
struct NodeIdentity
{
    quint64 device = 0;
    quint64 node = 0;

    bool operator==(const NodeIdentity &) const = default;
};

// Nothing when the path cannot be queried.
std::optional<NodeIdentity> nodeIdentity(const QString &path);

enum class ReadOutcome { Read, NotRegular, TooLarge, Failed };

// Reads a regular file whole. The path is opened without following a link and without waiting
// (a FIFO or a device put in the file's place neither blocks nor feeds endless data), and the
// opened handle must be a regular file; one larger than `limit` bytes is not read. `status` gets
// the handle's status as it was opened (also for TooLarge); `error` the reason for Failed.
ReadOutcome readRegularFile(const QString &path, qint64 limit, QByteArray *bytes, FileStatus *status = nullptr,
                            QString *error = nullptr);

enum class OpenOutcome { Opened, Missing, NotRegular, Failed };

// Opens an existing regular file for reading (links followed) without waiting: a FIFO or a device
// put in the file's place is refused as NotRegular instead of holding the open for ever or feeding
// endless data. On Opened, `file` reads and seeks through the very handle that was checked and
// closes it with itself; other processes may go on writing, renaming and deleting the file.
// Missing when nothing has that name; `error` gets the reason for Failed.
OpenOutcome openRegularFile(const QString &path, QFile &file, QString *error = nullptr);

// Pushes an open file's written data to the storage device.
bool syncFile(QFileDevice &file, QString *error = nullptr);

// Makes the folder's entries (a name just renamed or created in it) durable, where the OS
// needs that done separately. Best effort.
void syncFolder(const QString &folder);

// The calls above as one object, so that a test can put a double in place (Seam<FileSystem>) and
// so that the object can be handed to work that runs off the event loop. Every call may block (a
// network share that stopped answering), and calls may come from several threads at once.
class FileSystem
{
public:
    virtual ~FileSystem() = default;

    virtual bool listFolder(const QString &folder, QList<FolderEntry> *entries, QString *error = nullptr,
                            unsigned details = ListKinds) const
    {
        return FileSystemOps::listFolder(folder, entries, error, details);
    }
    virtual std::optional<FileStatus> fileStatus(const QString &path) const { return FileSystemOps::fileStatus(path); }
    virtual bool entryExists(const QString &path) const { return FileSystemOps::entryExists(path); }
    virtual std::optional<NodeIdentity> nodeIdentity(const QString &path) const
    {
        return FileSystemOps::nodeIdentity(path);
    }
    virtual ReadOutcome readRegularFile(const QString &path, qint64 limit, QByteArray *bytes,
                                        FileStatus *status = nullptr, QString *error = nullptr) const
    {
        return FileSystemOps::readRegularFile(path, limit, bytes, status, error);
    }
    virtual RenameOutcome renameNoReplace(const QString &from, const QString &to, QString *error = nullptr) const
    {
        return FileSystemOps::renameNoReplace(from, to, error);
    }

    static std::unique_ptr<FileSystem> createNative() { return std::make_unique<FileSystem>(); }
};

} // namespace FileSystemOps
