#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// File operations confined to a folder the service may reach (a shared folder, a local output
// path). A check by name followed by a use by name can be raced: between the two, a file or a
// folder on the way can be swapped for a link that points outside. So each operation here opens
// first and checks what it has opened: the opened file's or folder's real path, taken from the
// open handle, must be `root` or lie inside it. `root` is the folder's real path (all links
// resolved). Links that stay inside the folder work as before. One implementation per OS.
namespace ConfinedFiles {

enum class Status {
    Ok,
    Outside,  // what was opened lies outside `root`; nothing was read, written or deleted
    NotFound, // reading: missing, or not a regular file
    TooLarge, // reading: larger than the limit; `size` tells how large
    Failed,   // the operation failed; `error` tells why
};

struct Outcome
{
    Status status = Status::Failed;
    QByteArray bytes; // reading with contents: the file's bytes
    qint64 size = 0;  // reading: the file's size
    QString error;
};

// Opens `path` (links followed), checks that it is a regular file inside `root` and at most
// `maxBytes` long, and with `contents` reads it through the handle that was checked.
Outcome readFile(const QString &root, const QString &path, qint64 maxBytes, bool contents);

// Writes `bytes` as the entry `name` of `folder`, creating or replacing it: the folder is opened
// and checked, the bytes go to "{name}.tmp" in it, which is then renamed over `name`. A rename
// replaces a link or a hard-linked name instead of writing through it.
Outcome writeFile(const QString &root, const QString &folder, const QString &name, const QByteArray &bytes);

// Deletes the entry `name` of `folder` (a link itself, never what it points to), relative to the
// opened and checked folder.
Outcome removeFile(const QString &root, const QString &folder, const QString &name);

// True when `path` is `root` or lies below it (both real paths, '/'-separated).
bool isWithin(const QString &path, const QString &root);

} // namespace ConfinedFiles
