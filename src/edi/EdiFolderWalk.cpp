#include "edi/EdiFolderWalk.h"

#include "edi/EdiFolderWatcher.h"

using namespace Qt::Literals::StringLiterals;
namespace fs = FileSystemOps;

namespace {
QString joinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}
} // namespace

bool EdiFolderWalk::isSkippedFolder(const QString &name)
{
    if (name.isEmpty())
        return true;
    const QChar first = name.front();
    if (first == u'.' || first == u'#' || first == u'$' || first == u'@')
        return true;
    return name.compare(u"system volume information"_s, Qt::CaseInsensitive) == 0
           || name.compare(u"lost+found"_s, Qt::CaseInsensitive) == 0;
}

EdiFolderWalk EdiFolderWalk::walk(const FileSystemOps::FileSystem &fs, const QString &root, const QString &bak)
{
    EdiFolderWalk result;
    const std::optional<fs::NodeIdentity> bakId = bak.isEmpty() ? std::nullopt : fs.nodeIdentity(bak);

    // Each file's status comes with the listing of its folder: the walk repeats every few seconds
    // over folders that may hold thousands of files.
    QStringList stack{root};
    QList<fs::FolderEntry> entries;
    while (!stack.isEmpty()) {
        const QString folder = stack.takeLast();
        if (!fs.listFolder(folder, &entries, nullptr, fs::ListFileStatus)) {
            // Gone is gone; anything else may be back at the next pass.
            if (fs.entryExists(folder))
                result.unlisted.append(folder);
            continue;
        }
        for (const fs::FolderEntry &entry : std::as_const(entries)) {
            if (entry.kind == fs::EntryKind::Folder) {
                if (isSkippedFolder(entry.name))
                    continue;
                QString sub = joinPath(folder, entry.name);
                if (sub == bak || (bakId && fs.nodeIdentity(sub) == bakId))
                    continue;
                stack.append(std::move(sub));
            } else if (entry.kind == fs::EntryKind::File && EdiFolderWatcher::isXmlName(entry.name)) {
                result.files.append({joinPath(folder, entry.name), entry.status});
            }
        }
    }
    return result;
}
