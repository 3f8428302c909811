// The paths the service names in shared-folder commands, resolved against a real folder on disk
// that holds links inside, links out, a link loop, a dangling link and a sibling folder whose name
// begins with the shared folder's. Input: one flag byte (bit 0: the path is a full path), then the
// path; "{root}" and "{share}" in it stand for the two folders.
//
// What must hold: a path that is resolved lies in the shared folder's real path (by whole path
// components), is absolute and clean, its folder's real path lies there too, and when it names
// something that exists, that thing's real path (every link followed) lies there as well.
#include "FuzzSupport.h"

#include "executor/ShareFolderCommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

struct Fixture
{
    QTemporaryDir dir;
    QString root;
    QString share;

    Fixture()
    {
        root = QFileInfo(dir.path()).canonicalFilePath();
        share = root + QStringLiteral("/share");
        for (const char *file : {"secret.txt", "outside/o.txt", "sharex/a.txt", "share/a.txt", "share/sub/deep/x.xml"}) {
            const QString path = root + u'/' + QString::fromLatin1(file);
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly))
                fuzz::fail("fixture");
        }
        QFile::link(share, share + QStringLiteral("/sub/up"));
        QFile::link(share + QStringLiteral("/a.txt"), share + QStringLiteral("/link_in"));
        QFile::link(root + QStringLiteral("/secret.txt"), share + QStringLiteral("/link_out"));
        QFile::link(root + QStringLiteral("/outside"), share + QStringLiteral("/dirlink_out"));
        QFile::link(root + QStringLiteral("/sharex"), share + QStringLiteral("/sibling"));
        QFile::link(root + QStringLiteral("/outside/none"), share + QStringLiteral("/dangling"));
    }
};

bool inside(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + u'/');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fixture fixture;
    if (size == 0)
        return 0;
    const bool fullPath = data[0] & 1;
    QString requested = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    requested.replace(QStringLiteral("{share}"), fixture.share).replace(QStringLiteral("{root}"), fixture.root);

    const std::optional<QString> resolved = ShareFolderCommands::_resolveWithin(fixture.share, requested, fullPath);
    if (!resolved)
        return 0;
    const QByteArray detail = requested.toUtf8() + " -> " + resolved->toUtf8();
    fuzz::check(inside(*resolved, fixture.share), "resolved outside the shared folder", detail);
    fuzz::check(QDir::isAbsolutePath(*resolved) && QDir::cleanPath(*resolved) == *resolved,
                "resolved path is not absolute and clean", detail);
    const QFileInfo info(*resolved);
    if (*resolved != fixture.share)
        fuzz::check(inside(QFileInfo(info.path()).canonicalFilePath(), fixture.share),
                    "the resolved path's folder lies outside", detail);
    if (info.exists())
        fuzz::check(inside(info.canonicalFilePath(), fixture.share), "what the path names lies outside", detail);
    return 0;
}
