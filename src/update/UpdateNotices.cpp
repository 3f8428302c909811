#include "update/UpdateNotices.h"

#include "logging/DebugPrint.h"
#include "platform/Paths.h"
#include "platform/Seam.h"
#include "update/UpdateBadge.h"
#include "update/WindowsInnoInstaller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QPointer>
#include <QSaveFile>
#include <QSystemTrayIcon>

using namespace Qt::StringLiterals;

namespace {
// The badge file of this process; made at most once.
QString badgeIcon;
} // namespace

UpdateNotices::UpdateNotices(UpdateService &service, Shell shell, QObject *parent)
    : QObject(parent), executableDir(QCoreApplication::applicationDirPath()), service(service), shell(std::move(shell))
{
    connect(&service.available, &ObservableBase::changed, this, &UpdateNotices::_onUpdateAvailable);
    connect(&service.phase, &ObservableBase::changed, this, &UpdateNotices::_onUpdatePhase);
}

void UpdateNotices::_onUpdateAvailable()
{
    if (shell.setTrayMenu)
        shell.setTrayMenu();
    const std::optional<UpdateInfo> info = service.available.value();
    _setTrayBadge(info);
    if (info && info->build != lastNotified) {
        lastNotified = info->build;
        _notifyUpdate(*info);
    }
}

void UpdateNotices::_onUpdatePhase()
{
    if (shell.setTrayMenu)
        shell.setTrayMenu();
    if (service.phase.value() == UpdatePhase::failed && shell.notify)
        shell.notify(u"Update failed"_s, service.error.value_or(QString()));
}

void UpdateNotices::_setTrayBadge(const std::optional<UpdateInfo> &info)
{
    const QString normal = shell.normalIcon ? shell.normalIcon() : QString();
    QSystemTrayIcon *tray = shell.tray ? shell.tray() : nullptr;
    if (normal.isEmpty() || !tray)
        return;
    try {
        const QString path = info ? _writeBadgeIcon() : normal;
        const QIcon icon(path);
        if (icon.isNull())
            throw UpdateError(u"%1 is not an icon"_s.arg(path));
        tray->setIcon(icon);
    } catch (const UpdateError &failure) {
        debugPrint(u"[Update] Tray dot failed, the plain icon stays: %1"_s.arg(failure.text()));
        return;
    }
    tray->setToolTip(info ? u"New version %1"_s.arg(info->label()) : QString());
}

QString UpdateNotices::_writeBadgeIcon()
{
    if (!badgeIcon.isEmpty() && QFile::exists(badgeIcon))
        return badgeIcon;
    QFile logo(QString::fromLatin1(packagedLogo));
    if (!logo.open(QIODevice::ReadOnly))
        throw UpdateError(u"cannot read %1: %2"_s.arg(logo.fileName(), logo.errorString()));
    const QByteArray ico = pngToIco(drawUpdateBadge(logo.readAll()));
    const QString supportDir = Seam<Paths>::get().applicationSupportDir();
    const QString path = QDir(supportDir).filePath(QString::fromLatin1(badgeFileName));
    QSaveFile out(path);
    if (!QDir().mkpath(supportDir) || !out.open(QIODevice::WriteOnly) || out.write(ico) != ico.size() || !out.commit())
        throw UpdateError(u"cannot write %1: %2"_s.arg(path, out.errorString()));
    badgeIcon = path;
    return badgeIcon;
}

void UpdateNotices::_notifyUpdate(const UpdateInfo &info)
{
    if (shell.notify)
        shell.notify(u"Tallyhaven %1 is ready"_s.arg(info.label()),
                     u"Click \"⬆ Update to %1\" in the tray menu"_s.arg(info.label()));
}

void UpdateNotices::_installUpdate()
{
    const std::optional<UpdateInfo> info = service.available.value();
    if (!info)
        return;
    std::shared_ptr<UpdateInstaller> installer = WindowsInnoInstaller::fromEnvironment(shell.quit, executableDir);
    if (!installer) {
        WindowsInnoInstaller::openDownloadPage(*info);
        return;
    }
    QCoro::Task<> install = service.install(std::move(installer));
    Q_UNUSED(install);
}

QCoro::Task<QString> UpdateNotices::_checkForUpdateManually()
{
    const std::optional<int> noted = lastNotified;
    const QPointer<UpdateNotices> self(this);
    QCoro::Task<UpdateCheck> check = service.check(true);
    const UpdateCheck outcome = co_await check;
    if (!self)
        co_return QString();
    const std::optional<UpdateInfo> info = service.available.value();
    if (outcome == UpdateCheck::available && info) {
        // Already told about this build: the check itself did not tell again, so tell now.
        if (noted == info->build)
            _notifyUpdate(*info);
        co_return u"New version %1"_s.arg(info->label());
    }
    if (outcome == UpdateCheck::unreachable)
        co_return u"Cannot reach the update server"_s;
    if (outcome == UpdateCheck::notConfigured)
        co_return u"No update server is configured"_s;
    const std::optional<int> installed = service.installed.value();
    co_return u"You have the latest version v%1"_s.arg(installed ? QString::number(*installed) : u"?"_s);
}

QCoro::Task<> UpdateNotices::_checkForUpdateFromTray()
{
    const QPointer<UpdateNotices> self(this);
    QCoro::Task<QString> check = _checkForUpdateManually();
    const QString text = co_await check;
    if (!self)
        co_return;
    if (!service.available.value() && shell.notify)
        shell.notify(text, QString());
}
