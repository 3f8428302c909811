#include "update/UpdateService.h"

#include "common/BuildInfo.h"
#include "logging/DebugPrint.h"
#include "platform/PlatformInfo.h"
#include "update/UpdateManifest.h"
#include "update/UpdateRequest.h"

#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStorageInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

UpdateService::UpdateService(const QProcessEnvironment &environment, UpdateTimings timings, QObject *parent)
    : QObject(parent), url(UpdateManifest::urlFrom(environment)), platformKey(platformOsName()), timings(timings)
{
    readBuild = [] { return BuildInfo::buildNumber(); };
    freeSpace = [](const QString &folder) {
        const QStorageInfo storage(folder);
        return storage.isValid() && storage.isReady() ? storage.bytesAvailable() : qint64(-1);
    };
}

UpdateService &UpdateService::instance()
{
    static UpdateService service(QProcessEnvironment::systemEnvironment());
    return service;
}

void UpdateService::start()
{
    if (started)
        return;
    started = true;
    const int build = _readInstalledBuild();
    if (url.isEmpty()) {
        debugPrint(u"[Update] Installed %1, platform %2, no update server is configured — no checks"_s.arg(build).arg(
            platformKey));
        return;
    }
    debugPrint(u"[Update] Installed %1, platform %2, checking %3"_s.arg(build).arg(platformKey, url));

    firstTimer = std::make_unique<QTimer>();
    firstTimer->setSingleShot(true);
    connect(firstTimer.get(), &QTimer::timeout, this, [this] {
        QCoro::Task<UpdateCheck> first = check(false);
        Q_UNUSED(first);
        periodicTimer = std::make_unique<QTimer>();
        connect(periodicTimer.get(), &QTimer::timeout, this, [this] {
            QCoro::Task<UpdateCheck> next = check(false);
            Q_UNUSED(next);
        });
        periodicTimer->start(timings.period);
    });
    firstTimer->start(timings.firstCheck);
}

bool UpdateService::_installing(UpdatePhase phase)
{
    return phase == UpdatePhase::downloading || phase == UpdatePhase::waiting || phase == UpdatePhase::installing;
}

bool UpdateService::_isBusy() const
{
    return busy && busy();
}

int UpdateService::_readInstalledBuild()
{
    if (installed.value())
        return *installed.value();
    int build = 0;
    try {
        const QString text = readBuild ? readBuild() : QString();
        bool ok = false;
        const int parsed = text.trimmed().toInt(&ok, 10);
        build = ok ? parsed : 0;
    } catch (const UpdateError &failure) {
        debugPrint(u"[Update] Could not read the installed build: %1"_s.arg(failure.text()));
    }
    installed.set(build);
    return build;
}

void UpdateService::_setAvailable(const std::optional<UpdateInfo> &info)
{
    if (available.value() != info)
        available.set(info);
}

void UpdateService::_clearProgress()
{
    if (progress.value())
        progress.set(std::nullopt);
}

QCoro::Task<UpdateCheck> UpdateService::check(bool manual)
{
    const QString how = manual ? u"manual"_s : u"automatic"_s;
    if (_installing(phase.value()))
        co_return available.value() ? UpdateCheck::available : UpdateCheck::upToDate;
    const int installedBuild = _readInstalledBuild();
    if (url.isEmpty()) {
        debugPrint(u"[Update] %1 check: no update server is configured (QUILLMARSH_UPDATE_URL)"_s.arg(how));
        co_return UpdateCheck::notConfigured;
    }

    const QPointer<UpdateService> self(this);
    const QUrl manifestUrl(url);
    QString body;
    try {
        if (!UpdateManifest::isHttps(manifestUrl))
            throw UpdateError(u"only https addresses are fetched"_s);
        QCoro::Task<UpdateRequest::Answer> fetch =
            UpdateRequest::run("GET", manifestUrl, {timings.connect, timings.manifestOpen, timings.manifestBody});
        const UpdateRequest::Answer answer = co_await fetch;
        if (!self)
            co_return UpdateCheck::unreachable;
        if (answer.status == 404) {
            debugPrint(u"[Update] %1 check: %2 is 404 — nothing published"_s.arg(how, url));
            _setAvailable(std::nullopt);
            co_return UpdateCheck::upToDate;
        }
        if (answer.status != 200)
            throw UpdateError(u"HTTP %1"_s.arg(answer.status));
        body = QString::fromUtf8(answer.body);
    } catch (const UpdateError &failure) {
        if (self)
            debugPrint(u"[Update] %1 check: %2 unreachable — %3"_s.arg(how, url, failure.text()));
        co_return UpdateCheck::unreachable;
    }

    const std::optional<UpdateInfo> info = UpdateManifest::parse(
        body, manifestUrl, platformKey, [&how](const QString &problem) {
            debugPrint(u"[Update] %1 check: %2"_s.arg(how, problem));
        });
    if (info && info->build > installedBuild) {
        QCoro::Task<std::optional<QString>> verify = _whyNotOnServer(*info);
        const std::optional<QString> reason = co_await verify;
        if (!self)
            co_return UpdateCheck::unreachable;
        if (reason) {
            debugPrint(u"[Update] %1 check: build %2 in latest.json, but %3 — no button"_s.arg(how).arg(info->build).arg(
                *reason));
            _setAvailable(std::nullopt);
            co_return UpdateCheck::notReady;
        }
        const bool known = available.value() && available.value()->build == info->build;
        if (!known)
            debugPrint(u"[Update] %1 check: new version %2 (installed %3) — %4"_s.arg(
                how, info->full(), QString::number(installedBuild), info->toText()));
        // A new build clears an old failure; the same build keeps it.
        if (phase.value() == UpdatePhase::failed && !known)
            phase.set(UpdatePhase::idle);
        _setAvailable(info);
        co_return UpdateCheck::available;
    }
    if (info)
        debugPrint(u"[Update] %1 check: up to date (installed %2, latest.json %3)"_s.arg(how).arg(installedBuild).arg(
            info->build));
    _setAvailable(std::nullopt);
    co_return UpdateCheck::upToDate;
}

QCoro::Task<std::optional<QString>> UpdateService::_whyNotOnServer(UpdateInfo info) const
{
    try {
        QCoro::Task<UpdateRequest::Answer> head =
            UpdateRequest::run("HEAD", info.url, {timings.connect, timings.manifestOpen, timings.manifestBody});
        const UpdateRequest::Answer answer = co_await head;
        if (answer.status != 200)
            co_return u"the file returns %1"_s.arg(answer.status);
        if (!answer.length || *answer.length != info.size)
            co_return u"the file is %1 B, latest.json says %2"_s
                .arg(answer.length ? QString::number(*answer.length) : u"?"_s)
                .arg(info.size);
    } catch (const UpdateError &failure) {
        co_return u"the file cannot be reached (%1)"_s.arg(failure.text());
    }
    co_return std::nullopt;
}

QCoro::Task<QString> UpdateService::download(UpdateInfo info, QString folder)
{
    const QPointer<UpdateService> self(this);
    const QString target = QDir(folder).filePath(info.fileName() + u".part"_s);
    QFile file(target);
    std::optional<QString> stop;
    try {
        if (!QDir().mkpath(folder))
            throw UpdateError(u"download failed: cannot create %1"_s.arg(folder));
        if (info.size > UpdateManifest::maxSetupBytes)
            throw UpdateError(u"download failed: %1 B is more than a setup program may have (%2 B)"_s.arg(
                QString::number(info.size), QString::number(UpdateManifest::maxSetupBytes)));
        // A download that cannot fit is not started: it would fill the disk for nothing.
        const qint64 free = freeSpace ? freeSpace(folder) : -1;
        if (free >= 0 && free < info.size)
            throw UpdateError(u"download failed: %1 B are needed in %2, %3 B are free"_s.arg(
                QString::number(info.size), folder, QString::number(free)));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw UpdateError(u"download failed: cannot write %1: %2"_s.arg(target, file.errorString()));

        progress.set(0.0);
        QCryptographicHash digest(QCryptographicHash::Md5);
        qint64 count = 0;
        qint64 percent = 0;
        const auto sink = [&](const QByteArray &chunk) {
            if (file.write(chunk) != chunk.size()) {
                stop = u"download failed: cannot write %1: %2"_s.arg(target, file.errorString());
                return false;
            }
            digest.addData(chunk);
            count += chunk.size();
            // A server that sends more than announced is cut off at once.
            if (count > info.size) {
                stop = u"downloaded %1 B, latest.json says %2"_s.arg(count).arg(info.size);
                return false;
            }
            const qint64 now = std::clamp<qint64>(count * 100 / info.size, 0, 100);
            if (now != percent && self) {
                percent = now;
                progress.set(double(now) / 100.0);
            }
            return true;
        };

        UpdateRequest::Answer answer;
        try {
            QCoro::Task<UpdateRequest::Answer> get =
                UpdateRequest::run("GET", info.url, {timings.connect, timings.downloadOpen, timings.downloadStall}, sink);
            answer = co_await get;
        } catch (const UpdateError &failure) {
            throw UpdateError(stop ? *stop : u"download failed: %1"_s.arg(failure.text()));
        }
        if (answer.status != 200)
            throw UpdateError(u"download returned HTTP %1"_s.arg(answer.status));
        file.close();
        if (file.error() != QFileDevice::NoError)
            throw UpdateError(u"download failed: cannot write %1: %2"_s.arg(target, file.errorString()));
        const QString md5 = QString::fromLatin1(digest.result().toHex());
        if (count != info.size)
            throw UpdateError(u"downloaded %1 B, latest.json says %2"_s.arg(count).arg(info.size));
        if (md5 != info.md5)
            throw UpdateError(u"md5 %1 does not match %2"_s.arg(md5, info.md5));
    } catch (const UpdateError &) {
        file.close();
        if (QFileInfo(target).isFile() || QFileInfo(target).isSymLink())
            QFile::remove(target);
        throw;
    }
    debugPrint(u"[Update] Downloaded %1 → %2, md5 OK"_s.arg(info.full(), target));
    co_return target;
}

QCoro::Task<> UpdateService::waitUntilIdle()
{
    if (!_isBusy())
        co_return;
    const QPointer<UpdateService> self(this);
    debugPrint(u"[Update] Waiting for the current work to finish"_s);
    while (self && _isBusy())
        co_await QCoro::sleepFor(timings.idlePoll);
    debugPrint(u"[Update] Idle — installing"_s);
}

QCoro::Task<> UpdateService::install(std::shared_ptr<UpdateInstaller> installer)
{
    if (!available.value() || _installing(phase.value()) || !installer)
        co_return;
    const UpdateInfo info = *available.value();
    const QPointer<UpdateService> self(this);
    error.reset();
    phase.set(UpdatePhase::downloading);
    debugPrint(u"[Update] Install %1 requested"_s.arg(info.full()));
    std::optional<QString> failure;
    try {
        QCoro::Task<QString> folderTask = installer->downloadDir();
        const QString folder = co_await folderTask;
        if (!self)
            co_return;
        QCoro::Task<QString> fetched = download(info, folder);
        const QString file = co_await fetched;
        if (!self)
            co_return;
        _clearProgress();
        if (_isBusy()) {
            phase.set(UpdatePhase::waiting);
            QCoro::Task<> idle = waitUntilIdle();
            co_await idle;
            if (!self)
                co_return;
        }
        phase.set(UpdatePhase::installing);
        QCoro::Task<> applied = installer->apply(info, file);
        co_await applied;
        if (!self)
            co_return;
        phase.set(UpdatePhase::idle);
    } catch (const UpdateError &thrown) {
        failure = thrown.text();
    } catch (const std::exception &thrown) {
        failure = QString::fromUtf8(thrown.what());
    }
    if (!self)
        co_return;
    if (failure) {
        error = failure;
        debugPrint(u"[Update] Install %1 failed: %2"_s.arg(info.full(), *failure));
        phase.set(UpdatePhase::failed);
    }
    _clearProgress();
}
