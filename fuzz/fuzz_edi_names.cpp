// The name rules of EDI folders: which files are EDI files, which folders the walk leaves out,
// the hidden names of copies in progress and the archive names in the Bak folder.
// Input: lines; the first is a file name, the others are the names already in the Bak folder.
//
// What must hold: the fast EDI-name test agrees with the rule on the lower-cased name; a copy in
// progress is never taken for an EDI file, and an EDI file never for a leftover copy (those are
// deleted at start); the archive name is in the Bak folder, free, and keeps the extension.
#include "FuzzSupport.h"

#include "edi/EdiArchiver.h"
#include "edi/EdiFolderWalk.h"
#include "edi/EdiFolderWatcher.h"

#include <QDateTime>
#include <QSet>

namespace {

bool xmlByRule(const QString &name)
{
    if (name.startsWith(u'.') || name.startsWith(u'~'))
        return false;
    const QString lower = name.toLower();
    for (const char *suffix : {".part", ".tmp", ".crdownload"})
        if (lower.endsWith(QLatin1String(suffix)))
            return false;
    return lower.endsWith(QLatin1String(".xml"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QStringList lines =
        QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)).split(u'\n');
    const QString name = lines.first();
    const QByteArray detail = name.toUtf8();

    const bool xml = EdiFolderWatcher::isXmlName(name);
    fuzz::check(xml == xmlByRule(name), "the EDI-name test disagrees with the rule", detail);
    if (name.isEmpty() || name.contains(u'/'))
        return 0; // no file is named so
    const QString partial = EdiArchiver::partialName(name);
    fuzz::check(EdiArchiver::isPartialName(partial), "a copy's hidden name is not recognised", detail);
    fuzz::check(!EdiFolderWatcher::isXmlName(partial), "a copy in progress would be sent", detail);
    if (xml)
        fuzz::check(!EdiArchiver::isPartialName(name), "an EDI file would be deleted as a leftover copy", detail);
    if (name.startsWith(u'.'))
        fuzz::check(EdiFolderWalk::isSkippedFolder(name), "a hidden folder is walked", detail);

    const QString folder = QStringLiteral("/bak/sub");
    QSet<QString> taken;
    for (qsizetype i = 1; i < lines.size() && i < 64; ++i)
        taken.insert(folder + u'/' + lines.at(i));
    int asked = 0;
    const auto exists = [&taken, &asked](const QString &path) {
        ++asked;
        return taken.contains(path);
    };
    const QDateTime at(QDate(2025, 3, 1), QTime(14, 5, 9), Qt::UTC);
    const QString target = EdiArchiver::archiveTarget(folder, name, exists, at);
    fuzz::check(target.startsWith(folder + u'/') && !target.mid(folder.size() + 1).contains(u'/'),
                "the archive name leaves the Bak folder", target.toUtf8());
    fuzz::check(!taken.contains(target), "the archive name replaces a file", target.toUtf8());
    fuzz::check(asked <= taken.size() + 2, "looked for a free name longer than needed");
    const QString targetName = target.mid(folder.size() + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (targetName != name) {
        const QString extension = dot < 0 ? QString() : name.mid(dot);
        const QString base = dot < 0 ? name : name.left(dot);
        fuzz::check(targetName.startsWith(base + QStringLiteral(".20250301-140509")) && targetName.endsWith(extension),
                    "the archive name does not keep the name's base and extension", target.toUtf8());
    }
    return 0;
}
