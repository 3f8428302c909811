#include "platform/linux/LinuxPaths.h"

#include <QDir>
#include <QStandardPaths>

QString LinuxPaths::applicationSupportDir() const
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/quillmarsh"));
}

QString LinuxPaths::documentsDir() const
{
    // Qt reads user-dirs.dirs, so a translated or moved documents folder is honoured.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return dir.isEmpty() ? QDir::homePath() + QStringLiteral("/Documents") : dir;
}

QString LinuxPaths::tempDir() const
{
    return QDir::tempPath();
}
