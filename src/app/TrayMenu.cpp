#include "app/TrayMenu.h"

#include "logging/DebugPrint.h"
#include "platform/Paths.h"
#include "platform/Seam.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {
QString normalIcon;

TrayMenuItem updateItem(const TrayUpdateState &update)
{
    if (!update.availableBuild)
        return {QStringLiteral("check_update"), QStringLiteral("Check for updates"), true};
    const QString version = QStringLiteral("v%1").arg(*update.availableBuild);
    const QString key = QStringLiteral("update");
    switch (update.phase) {
    case UpdatePhase::idle:
        return {key, QStringLiteral("⬆ Update to %1").arg(version), true};
    case UpdatePhase::downloading:
        return {key, QStringLiteral("⬇ Downloading %1…").arg(version), false};
    case UpdatePhase::waiting:
        return {key, QStringLiteral("⏳ %1 waits for the current work").arg(version), false};
    case UpdatePhase::installing:
        return {key, QStringLiteral("⬆ Installing %1…").arg(version), false};
    case UpdatePhase::failed:
        return {key, QStringLiteral("⬆ Update to %1 (retry)").arg(version), true};
    }
    return {key, QStringLiteral("⬆ Update to %1").arg(version), true};
}
} // namespace

QList<TrayMenuItem> trayMenuItems(const TrayUpdateState &update)
{
    return {
        {QStringLiteral("toggle"), QStringLiteral("Show / Hide  (Ctrl+Shift+F10)"), true},
        {QStringLiteral("logs"), QStringLiteral("Logs  (Ctrl+Shift+F9)"), true},
        updateItem(update),
        {},
        {QStringLiteral("quit"), QStringLiteral("Quit"), true},
    };
}

QString TrayIconFile::locate()
{
    const QString besideExecutable =
        QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(fileName));
    if (QFile::exists(besideExecutable)) {
        normalIcon = besideExecutable;
        return normalIcon;
    }

    const QString supportDir = Seam<Paths>::get().applicationSupportDir();
    const QString copy = QDir(supportDir).filePath(QString::fromLatin1(fileName));
    QFile asset(QString::fromLatin1(packaged));
    QSaveFile out(copy);
    QString error;
    if (!QDir().mkpath(supportDir))
        error = QStringLiteral("cannot create %1").arg(supportDir);
    else if (!asset.open(QIODevice::ReadOnly))
        error = asset.errorString();
    else if (!out.open(QIODevice::WriteOnly) || out.write(asset.readAll()) < 0 || !out.commit())
        error = out.errorString();

    if (error.isEmpty()) {
        normalIcon = copy;
    } else {
        debugPrint(QStringLiteral("[Tray] Could not write %1: %2").arg(copy, error));
        normalIcon = QString::fromLatin1(packaged);
    }
    return normalIcon;
}

QString TrayIconFile::normal()
{
    return normalIcon;
}
