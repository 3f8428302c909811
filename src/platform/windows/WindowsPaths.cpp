#include "platform/windows/WindowsPaths.h"

#include <QDir>
#include <QStandardPaths>

QString WindowsPaths::applicationSupportDir() const
{
    const QString appData = qEnvironmentVariable("APPDATA");
    const QString base = appData.isEmpty() ? QDir::homePath() + QStringLiteral("/AppData/Roaming") : appData;
    return QDir::cleanPath(base + QStringLiteral("/Quillmarsh"));
}

QString WindowsPaths::documentsDir() const
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString WindowsPaths::tempDir() const
{
    return QDir::tempPath();
}
