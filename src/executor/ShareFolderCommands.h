#pragma once

#include "common/Records.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QStringList>
#include <QVariant>

#include <optional>

// "getFile", "checkFile", "findFiles" and "removeFile" on a "share" device: a folder (the record's
// raw_path) that the service may read from and clean up. Every path the service names is confined
// to that folder's real path, symbolic links included; that confinement is what keeps the service
// out of the rest of the computer.
class ShareFolderCommands
{
public:
    static constexpr double maxFileMegabytes = 10.0;

    // `command` is the Ask's "command". Wrong-typed Ask fields throw AskFieldError.
    static QCoro::Task<CommandResult> _shareFolder(QString serial, QString command, DeviceRecord device, Ask ask);

    // The real path of `requested` inside `folder`, or nothing when it is empty, cannot be
    // resolved, or lies (itself or, for a link, its target) outside the folder's real path.
    // Relative paths are taken from the folder; with `fullPath` the path is used as given.
    static std::optional<QString> _resolveWithin(const QString &folder, const QString &requested, bool fullPath);

    // The files under `directory` (recursively or not), reported as `directory` followed by the
    // entries' names. Links are followed only while their real path stays inside the first
    // directory's real path, and every real directory is walked once, so link loops end.
    // Directories that cannot be resolved or listed are added to `unreadable`.
    static QStringList _walkFiles(const QString &directory, bool recursive, QStringList &unreadable);

    static bool _isTrue(const QVariant &value);
    static QStringList _extensionList(const QVariant &value);

    // A name or path with a control character (NUL, line breaks, ...) is refused: the OS would cut
    // it or it would break the log line.
    static bool _hasControlCharacter(const QString &name);

    // True when `path` is `root` or lies below it (both real paths).
    static bool isWithin(const QString &path, const QString &root);

    // One command's file-system work, without logging: it runs off the event loop, and the lines it
    // would log come back with the result.
    struct Request
    {
        QString serial;
        QString command;
        QString folder;
        QString searchStr;
        bool fullPath = false;
        bool notRecursive = false;
        QStringList extensions;
    };
    struct Outcome
    {
        CommandResult result;
        QStringList log;
    };
    static Outcome run(const Request &request);

private:
    static QStringList _walk(const QString &directory, bool recursive, QStringList &unreadable, QString &root,
                             QSet<QString> &seen);
};
