#include "update/WindowsInnoInstaller.h"

#include "logging/DebugPrint.h"
#include "platform/Launcher.h"
#include "platform/Paths.h"
#include "platform/Seam.h"
#include "platform/UrlOpener.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// Deletes what lies in `folder`. Links (to files or folders) are removed as links; only real
// sub-folders are entered. Entries that cannot be deleted stay.
void emptyFolder(const QString &folder)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || entry.isJunction() || !entry.isDir()) {
            QFile::remove(entry.filePath());
        } else {
            emptyFolder(entry.filePath());
            QDir().rmdir(entry.filePath());
        }
    }
}

} // namespace

std::unique_ptr<WindowsInnoInstaller> WindowsInnoInstaller::fromEnvironment(std::function<void()> quit,
                                                                            const QString &executableDir)
{
    if (QFileInfo(QDir(executableDir).filePath(QString::fromLatin1(marker))).isFile())
        return std::make_unique<WindowsInnoInstaller>(std::move(quit));
    debugPrint(u"[Update] %1 was not installed by the setup — download link only"_s.arg(QDir::toNativeSeparators(executableDir)));
    return nullptr;
}

QStringList WindowsInnoInstaller::switches()
{
    return {u"/VERYSILENT"_s, u"/SUPPRESSMSGBOXES"_s, u"/NORESTART"_s, u"/SP-"_s};
}

QString WindowsInnoInstaller::prepareFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (info.isSymLink() || info.isJunction() || (info.exists() && !info.isDir()))
        QFile::remove(folder);
    else if (info.isDir())
        emptyFolder(folder);
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

QCoro::Task<QString> WindowsInnoInstaller::downloadDir()
{
    co_return prepareFolder(QDir(Seam<Paths>::get().applicationSupportDir()).filePath(QString::fromLatin1(folderName)));
}

QCoro::Task<> WindowsInnoInstaller::apply(UpdateInfo info, QString file)
{
    const QString setup = QFileInfo(file).dir().filePath(info.fileName());
    if (QFileInfo::exists(setup) || QFileInfo(setup).isSymLink())
        QFile::remove(setup);
    if (!QFile::rename(file, setup))
        throw UpdateError(u"cannot rename %1 to %2"_s.arg(file, setup));
    debugPrint(u"[Update] Running %1 %2"_s.arg(QDir::toNativeSeparators(setup), switches().join(u' ')));
    Launcher &launcher = Seam<Launcher>::get();
    if (!launcher.startProgram(setup, switches()))
        throw UpdateError(u"cannot start %1: %2"_s.arg(QDir::toNativeSeparators(setup), launcher.lastError()));
    if (quit)
        quit();
    co_return;
}

void WindowsInnoInstaller::openDownloadPage(const UpdateInfo &info)
{
    const QString url = info.url.toString(QUrl::FullyEncoded);
    debugPrint(u"[Update] Opening the download link %1"_s.arg(url));
    UrlOpener &opener = Seam<UrlOpener>::get();
    if (!opener.open(info.url))
        debugPrint(u"[Update] Could not open the link: %1"_s.arg(opener.lastError()));
}
