#pragma once

#include "platform/FileSystemOps.h"

#include <QDateTime>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// Moves a delivered EDI file into its device's Bak folder, under a name that never replaces an
// older copy, and mirrors the file's sub-folders there. Every step may block (the Bak folder is
// often on a network share), so the watcher runs these off the event loop; nothing here logs.
class EdiArchiver
{
public:
    struct Outcome
    {
        QString target; // where the file went; empty when it stayed
        QString error;  // why it stayed
    };

    // Target folders found safe, and made, during one pass of the watcher, shared by that pass's
    // moves: the guard below costs a dozen system calls and making a folder two (on a share, each a
    // round trip), and the folders do not move between the files of a batch. A folder removed
    // meanwhile is made again when a move into it fails.
    struct SafeTargets
    {
        QMutex mutex;
        QSet<QString> folders;
    };

    explicit EdiArchiver(const FileSystemOps::FileSystem &fs, SafeTargets *safeTargets = nullptr)
        : fs(fs), safeTargets(safeTargets)
    {
    }

    // Moves `file` (somewhere under `root`) into `bak`; both folders are given normalised.
    Outcome archive(const QString &root, const QString &bak, const QString &file, const QString &fileName,
                    const QDateTime &now) const;

    // True when archiving into `targetFolder` would put the file where the walk of `root` finds it
    // again. Real paths are compared, and the folders' identities, so links and second mounts that
    // lead to the same folder count as that folder. A Bak folder inside the EDI folder is fine: the
    // walk leaves it out.
    bool landsInWatchedFolder(const QString &root, const QString &bak, const QString &targetFolder) const;

    // Removes the hidden copies that an interrupted move across volumes left in `bak` and its
    // sub-folders. Only names this class writes are touched. Returns the removed paths.
    QStringList removeLeftovers(const QString &bak) const;

    // The first free name for `name` in `folder`: the name itself, else the name with the moment's
    // stamp before its extension ("order.20250301-140509.xml"), else with "-1", "-2", … after the
    // stamp. `exists` tells whether a path is taken.
    static QString archiveTarget(const QString &folder, const QString &name,
                                 const std::function<bool(const QString &)> &exists, const QDateTime &at);
    // The hidden name a copy is written under before it gets its archive name.
    static QString partialName(const QString &name);
    static bool isPartialName(const QString &name);
    // The path with every link resolved; for a path that does not exist (yet), its nearest existing
    // folder resolved and the rest appended.
    static QString realPath(const QString &path);

private:
    QString _move(const QString &file, const QString &targetFolder, const QString &name, const QDateTime &now,
                  QString *error) const;
    QString _copy(const QString &file, const QString &targetFolder, const QString &name, const QDateTime &now,
                  QString *error) const;

    enum class TargetFolder { Ready, KnownThisPass, Unsafe, NotMade };
    TargetFolder _prepareTargetFolder(const QString &root, const QString &bak, const QString &targetFolder) const;

    const FileSystemOps::FileSystem &fs;
    SafeTargets *safeTargets;
};
