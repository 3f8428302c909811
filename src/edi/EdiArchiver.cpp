#include "edi/EdiArchiver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;
namespace fs = FileSystemOps;

namespace {
QString joinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

bool isWithin(const QString &path, const QString &folder)
{
    return path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
}

bool isWithinOrEqual(const QString &path, const QString &folder)
{
    return path == folder || isWithin(path, folder);
}

// A target folder as the pass's cache knows it: the same folder may be safe for one watched folder
// and not for another.
QString passKey(const QString &root, const QString &bak, const QString &targetFolder)
{
    return root + u'\n' + bak + u'\n' + targetFolder;
}

// Marks the bridge's own unfinished copies, so that a sweep can tell them from anything else.
QString partialSuffix()
{
    return u".qm-copy.partial"_s;
}
} // namespace

QString EdiArchiver::archiveTarget(const QString &folder, const QString &name,
                                   const std::function<bool(const QString &)> &exists, const QDateTime &at)
{
    const QString plain = joinPath(folder, name);
    if (!exists(plain))
        return plain;
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot);
    const QDate date = at.date();
    const QTime time = at.time();
    auto two = [](int value) { return QString::number(value).rightJustified(2, u'0'); };
    const QString stamp = QString::number(date.year()) + two(date.month()) + two(date.day()) + u'-'
                          + two(time.hour()) + two(time.minute()) + two(time.second());
    QString candidate = joinPath(folder, base + u'.' + stamp + extension);
    for (int n = 1; exists(candidate); ++n)
        candidate = joinPath(folder, base + u'.' + stamp + u'-' + QString::number(n) + extension);
    return candidate;
}

QString EdiArchiver::partialName(const QString &name)
{
    return u"."_s + name + partialSuffix();
}

bool EdiArchiver::isPartialName(const QString &name)
{
    return name.size() > 1 + partialSuffix().size() && name.startsWith(u'.') && name.endsWith(partialSuffix());
}

QString EdiArchiver::realPath(const QString &path)
{
    QString existing = QDir::cleanPath(path);
    QStringList rest;
    for (;;) {
        const QString real = QFileInfo(existing).canonicalFilePath();
        if (!real.isEmpty()) {
            QString result = real;
            for (auto it = rest.crbegin(); it != rest.crend(); ++it)
                result = joinPath(result, *it);
            return result;
        }
        const qsizetype slash = existing.lastIndexOf(u'/');
        if (slash < 0)
            return QDir::cleanPath(path);
        rest.append(existing.mid(slash + 1));
        existing = slash == 0 ? u"/"_s : existing.left(slash);
    }
}

bool EdiArchiver::landsInWatchedFolder(const QString &root, const QString &bak, const QString &targetFolder) const
{
    auto lands = [](const QString &root, const QString &bak, const QString &target) {
        return isWithinOrEqual(target, root) && (bak == root || !isWithin(bak, root));
    };
    if (lands(root, bak, targetFolder))
        return true;
    const QString realRoot = realPath(root);
    const QString realBak = realPath(bak);
    const QString relative = QDir(bak).relativeFilePath(targetFolder);
    if (lands(realRoot, realBak, QDir::cleanPath(realBak + u'/' + relative)))
        return true;
    // The same folder through a second mount or a bind mount has another real path.
    const auto rootId = fs.nodeIdentity(root);
    return rootId && rootId == fs.nodeIdentity(bak);
}

EdiArchiver::TargetFolder EdiArchiver::_prepareTargetFolder(const QString &root, const QString &bak,
                                                             const QString &targetFolder) const
{
    const QString key = passKey(root, bak, targetFolder);
    if (safeTargets) {
        QMutexLocker lock(&safeTargets->mutex);
        if (safeTargets->folders.contains(key))
            return TargetFolder::KnownThisPass;
    }
    // A target the walk would visit again means sending the file again, and again.
    if (landsInWatchedFolder(root, bak, targetFolder))
        return TargetFolder::Unsafe;
    if (!QDir().mkpath(targetFolder))
        return TargetFolder::NotMade;
    if (safeTargets) {
        QMutexLocker lock(&safeTargets->mutex);
        safeTargets->folders.insert(key);
    }
    return TargetFolder::Ready;
}

EdiArchiver::Outcome EdiArchiver::archive(const QString &root, const QString &bak, const QString &file,
                                          const QString &fileName, const QDateTime &now) const
{
    const QString relative = QDir(root).relativeFilePath(QFileInfo(file).path());
    const QString targetFolder = QDir::cleanPath(bak + u'/' + relative);
    Outcome outcome;
    TargetFolder folder = _prepareTargetFolder(root, bak, targetFolder);
    if (folder == TargetFolder::KnownThisPass) {
        outcome.target = _move(file, targetFolder, fileName, now, &outcome.error);
        if (!outcome.target.isEmpty() || QFileInfo(targetFolder).isDir())
            return outcome;
        // Someone removed the folder since an earlier file of this pass went there: check and make it anew.
        QMutexLocker lock(&safeTargets->mutex);
        safeTargets->folders.remove(passKey(root, bak, targetFolder));
        lock.unlock();
        folder = _prepareTargetFolder(root, bak, targetFolder);
    }
    switch (folder) {
    case TargetFolder::Unsafe: outcome.error = u"the Bak folder lies where the EDI folder is watched"_s; break;
    case TargetFolder::NotMade: outcome.error = u"could not create "_s + targetFolder; break;
    case TargetFolder::Ready:
    case TargetFolder::KnownThisPass: outcome.target = _move(file, targetFolder, fileName, now, &outcome.error); break;
    }
    return outcome;
}

// Moves `file` into `targetFolder` under a free name: a rename where the file system allows it,
// a copy otherwise. Never replaces an existing entry.
QString EdiArchiver::_move(const QString &file, const QString &targetFolder, const QString &name,
                           const QDateTime &now, QString *error) const
{
    const auto exists = [this](const QString &path) { return fs.entryExists(path); };
    for (int round = 0; round < 5; ++round) {
        // The plain name is tried without looking first: the rename never replaces, and says when
        // the name is taken.
        const QString target =
            round == 0 ? joinPath(targetFolder, name) : archiveTarget(targetFolder, name, exists, now);
        switch (fs.renameNoReplace(file, target, error)) {
        case fs::RenameOutcome::Renamed: return target;
        case fs::RenameOutcome::TargetExists: continue; // taken since we looked: pick again
        case fs::RenameOutcome::OtherVolume:
        case fs::RenameOutcome::Failed: return _copy(file, targetFolder, name, now, error);
        }
    }
    *error = u"no free name in the Bak folder"_s;
    return {};
}

// Copies `file` into `targetFolder` under a free name and deletes the source, for a move the file
// system cannot do by renaming (another volume). The copy is written under a hidden name, flushed
// to disk, and only then given its archive name, so the archive never shows a partial file; the
// source is deleted only after that. If the source cannot be deleted the copy is removed again,
// so the file is never in both folders for longer than that one step.
QString EdiArchiver::_copy(const QString &file, const QString &targetFolder, const QString &name,
                           const QDateTime &now, QString *error) const
{
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly)) {
        *error = source.errorString();
        return {};
    }
    const QString partial = joinPath(targetFolder, partialName(name));
    QFile copy(partial);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = copy.errorString();
        return {};
    }
    auto discard = [&copy, &partial](const QString &why, QString *error) {
        *error = why;
        copy.close();
        QFile::remove(partial);
        return QString();
    };
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(64 * 1024);
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError)
            return discard(source.errorString(), error);
        if (copy.write(chunk) != chunk.size())
            return discard(copy.errorString(), error);
    }
    if (source.error() != QFileDevice::NoError)
        return discard(source.errorString(), error);
    if (copy.size() != source.size())
        return discard(u"the copy came out shorter than the file"_s, error);
    copy.setFileTime(source.fileTime(QFileDevice::FileModificationTime), QFileDevice::FileModificationTime);
    QString syncError;
    if (!fs::syncFile(copy, &syncError))
        return discard(syncError, error);
    copy.close();
    source.close();

    const auto exists = [this](const QString &path) { return fs.entryExists(path); };
    QString target;
    for (int round = 0; round < 5 && target.isEmpty(); ++round) {
        const QString candidate = archiveTarget(targetFolder, name, exists, now);
        QString renameError;
        switch (fs.renameNoReplace(partial, candidate, &renameError)) {
        case fs::RenameOutcome::Renamed: target = candidate; break;
        case fs::RenameOutcome::TargetExists: break; // taken since we looked: pick again
        default: return discard(renameError, error);
        }
    }
    if (target.isEmpty())
        return discard(u"no free name in the Bak folder"_s, error);
    fs::syncFolder(targetFolder);

    QFile original(file);
    if (!original.remove()) {
        *error = u"copied, but the file could not be deleted from the EDI folder: "_s + original.errorString();
        QFile::remove(target);
        return {};
    }
    return target;
}

QStringList EdiArchiver::removeLeftovers(const QString &bak) const
{
    QStringList removed;
    QStringList stack{bak};
    QList<fs::FolderEntry> entries;
    while (!stack.isEmpty()) {
        const QString folder = stack.takeLast();
        if (!fs.listFolder(folder, &entries))
            continue;
        for (const fs::FolderEntry &entry : std::as_const(entries)) {
            const QString path = joinPath(folder, entry.name);
            if (entry.kind == fs::EntryKind::Folder)
                stack.append(path);
            else if (entry.kind == fs::EntryKind::File && isPartialName(entry.name) && QFile::remove(path))
                removed.append(path);
        }
    }
    return removed;
}
