#pragma once

#include "platform/FileSystemOps.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// One walk of an EDI folder: the XML files in it and its sub-folders, each with the status its
// folder's listing gave. It blocks on the file system, so the watcher runs it off the event loop.
struct EdiFolderWalk
{
    QList<std::pair<QString, std::optional<FileSystemOps::FileStatus>>> files; // in walk order
    // Folders that are there but could not be listed this time (a share that dropped for a
    // moment): what was known of the paths under them still holds.
    QStringList unlisted;

    // Walks `root` depth-first. Sub-folders named like system or hidden folders are left out, and
    // so is the Bak folder `bak` (may be empty), found by its path or by its identity, so that a
    // Bak folder reached through a link or another mount is left out too. Links are not followed.
    static EdiFolderWalk walk(const FileSystemOps::FileSystem &fs, const QString &root, const QString &bak);

    static bool isSkippedFolder(const QString &name);
};
