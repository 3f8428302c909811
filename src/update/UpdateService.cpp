#include "update/UpdateService.h"

#include "common/BuildInfo.h"
#include "common/PendingResult.h"
#include "common/TlsTrust.h"
#include "logging/DebugPrint.h"
#include "platform/PlatformInfo.h"

#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStorageInfo>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

#ifndef QUILLMARSH_DEFAULT_UPDATE_SERVER
#define QUILLMARSH_DEFAULT_UPDATE_SERVER ""
#endif

namespace {

constexpr auto manifestPath = "/Desktop/beta/latest.json";
constexpr qsizetype maxTextBody = 1024 * 1024;

// A JSON number that is a whole number of at least 1 (and small enough for `limit`).
std::optional<qint64> positiveInteger(const QJsonValue &value, double limit)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number < 1 || number > limit || std::floor(number) != number)
        return std::nullopt;
    return qint64(number);
}

bool isHttps(const QUrl &url)
{
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty();
}

// A name that stays inside the download folder.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\')
        && !name.contains(QChar(0));
}

QString seconds(std::chrono::milliseconds span)
{
    return QString::number(span.count() / 1000.0);
}

} // namespace

UpdateService::UpdateService(const QProcessEnvironment &environment, UpdateTimings timings, QObject *parent)
    : QObject(parent), url(manifestUrlFrom(environment)), platformKey(platformOsName()), timings(timings)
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

QString UpdateService::manifestUrlFrom(const QProcessEnvironment &environment)
{
    const QString fromEnvironment = environment.value(u"QUILLMARSH_UPDATE_URL"_s).trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    QString server = QString::fromUtf8(QUILLMARSH_DEFAULT_UPDATE_SERVER).trimmed();
    while (server.endsWith(u'/'))
        server.chop(1);
    return server.isEmpty() ? QString() : server + QString::fromLatin1(manifestPath);
}

std::optional<UpdateInfo> UpdateService::parseManifest(const QString &text, const QUrl &manifestUrl,
                                                       const QString &platform,
                                                       const std::function<void(const QString &)> &report)
{
    const auto fail = [&report](const QString &problem) -> std::optional<UpdateInfo> {
        if (report)
            report(problem);
        return std::nullopt;
    };

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(u"latest.json is not JSON — %1"_s.arg(parseError.errorString()));
    if (!document.isObject() || !document.object().value(u"platforms"_s).isObject())
        return fail(u"latest.json has no \"platforms\""_s);
    const QJsonValue entry = document.object().value(u"platforms"_s).toObject().value(platform);
    if (entry.isUndefined() || entry.isNull())
        return fail(u"latest.json has no \"%1\" yet"_s.arg(platform));
    if (!entry.isObject())
        return fail(u"\"%1\" in latest.json is not an object"_s.arg(platform));

    const QJsonObject fields = entry.toObject();
    const std::optional<qint64> build = positiveInteger(fields.value(u"build"_s), 2147483647.0);
    const QJsonValue urlValue = fields.value(u"url"_s);
    const bool urlGiven = urlValue.isString() && !urlValue.toString().trimmed().isEmpty();
    // JSON numbers are exact up to 2^53.
    const std::optional<qint64> size = positiveInteger(fields.value(u"size"_s), 9007199254740992.0);
    const QJsonValue md5Value = fields.value(u"md5"_s);
    static const QRegularExpression md5Pattern(u"^[0-9a-fA-F]{32}$"_s);
    const bool md5Given = md5Value.isString() && md5Pattern.match(md5Value.toString()).hasMatch();

    QStringList wrong;
    if (!build)
        wrong.append(u"build"_s);
    if (!urlGiven)
        wrong.append(u"url"_s);
    if (!size)
        wrong.append(u"size"_s);
    if (!md5Given)
        wrong.append(u"md5"_s);
    if (!wrong.isEmpty())
        return fail(u"\"%1\" in latest.json lacks %2"_s.arg(platform, wrong.join(u", "_s)));

    if (*size > maxSetupBytes)
        return fail(u"\"%1\" in latest.json announces %2 B, more than a setup program may have (%3 B)"_s.arg(
            platform, QString::number(*size), QString::number(maxSetupBytes)));

    UpdateInfo info;
    info.platform = platform;
    const QJsonValue version = fields.value(u"version"_s);
    info.version = version.isString() && !version.toString().isEmpty() ? version.toString() : u"?"_s;
    info.build = int(*build);
    info.url = manifestUrl.resolved(QUrl(urlValue.toString().trimmed()));
    info.size = *size;
    info.md5 = md5Value.toString().toLower();
    // The setup file is run, so it comes over https only, and its name becomes a file in the
    // download folder, so it may not reach outside it.
    if (!isHttps(info.url) || !isPlainFileName(info.fileName()))
        return fail(u"\"%1\" in latest.json points at %2, which is not an https file address"_s.arg(
            platform, info.url.toString(QUrl::FullyEncoded)));
    return info;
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
        if (!isHttps(manifestUrl))
            throw UpdateError(u"only https addresses are fetched"_s);
        QCoro::Task<HttpAnswer> fetch = _exchange("GET", manifestUrl, timings.manifestOpen, timings.manifestBody);
        const HttpAnswer answer = co_await fetch;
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

    const std::optional<UpdateInfo> info = parseManifest(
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

QCoro::Task<UpdateService::HttpAnswer> UpdateService::_exchange(QByteArray verb, QUrl target,
                                                                std::chrono::milliseconds open,
                                                                std::chrono::milliseconds rest,
                                                                std::function<bool(const QByteArray &)> sink) const
{
    // The client, its reply (a child) and the limit's timer (the reply's child) are let go from
    // the event loop only: a time-out or a refused chunk aborts the reply from inside the timer's
    // or the reply's own signal, and abort() finishes the reply there and then. Whoever waits is
    // woken from the event loop after that signal has returned (PendingResult), and the objects
    // are deleted later still, so none of them is destroyed while one of its signals runs.
    auto *network = new QNetworkAccessManager;
    const auto release = qScopeGuard([network] { network->deleteLater(); });
    QNetworkRequest request(target);
    request.setSslConfiguration(TlsTrust::configuration());
    // A redirect may not lead from https to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setRawHeader("cache-control", "no-cache");
    QNetworkReply *reply = verb == "HEAD" ? network->head(request) : network->get(request);

    // What the signal handlers found; they outlive this frame only until the reply is deleted.
    struct Progress
    {
        Stage stage = Stage::connecting;
        QString timedOut;
        bool aborted = false;
        bool tooLarge = false;
        QByteArray body;
    };
    auto progress = std::make_shared<Progress>();
    const std::chrono::milliseconds connectLimit = std::min(timings.connect, open);
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [progress, reply, connectLimit, open, rest, hasSink = bool(sink)] {
        switch (progress->stage) {
        case Stage::connecting:
            progress->timedOut = u"no connection within %1 s"_s.arg(seconds(connectLimit));
            break;
        case Stage::waiting:
            progress->timedOut = u"no answer within %1 s"_s.arg(seconds(open));
            break;
        case Stage::reading:
            progress->timedOut = hasSink ? u"no data for %1 s"_s.arg(seconds(rest))
                                         : u"the answer did not complete within %1 s"_s.arg(seconds(rest));
            break;
        }
        reply->abort();
    });
    // A fresh client has no connection to reuse: the TLS handshake's end is the connection's.
    QObject::connect(reply, &QNetworkReply::encrypted, timer, [progress, timer, open] {
        if (progress->stage != Stage::connecting)
            return;
        progress->stage = Stage::waiting;
        timer->start(open);
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, [progress, timer, rest] {
        progress->stage = Stage::reading;
        timer->start(rest);
    });
    const auto status = [reply] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
    QObject::connect(reply, &QNetworkReply::readyRead, timer, [progress, reply, timer, status, sink, rest] {
        const QByteArray chunk = reply->readAll();
        if (progress->aborted)
            return;
        if (!sink || status() != 200) {
            // A manifest or an error page is small; anything larger is not one.
            progress->body += chunk;
            if (progress->body.size() > maxTextBody) {
                progress->aborted = true;
                progress->tooLarge = true;
                reply->abort();
            }
            return;
        }
        if (!sink(chunk)) {
            progress->aborted = true;
            reply->abort();
            return;
        }
        timer->start(rest);
    });
    const PendingResult<bool> finished;
    QObject::connect(reply, &QNetworkReply::finished, timer, [finished] { finished.settle(true); });
    timer->start(connectLimit);

    co_await finished;
    // From here on no handler runs again: the reply's signals are cut before anything else.
    delete timer;
    if (progress->tooLarge)
        throw UpdateError(u"the answer is larger than %1 bytes"_s.arg(maxTextBody));
    if (progress->aborted)
        throw UpdateError(u"stopped"_s);
    if (!progress->timedOut.isEmpty())
        throw UpdateError(progress->timedOut);
    const int code = int(reply->error());
    if (reply->error() == QNetworkReply::InsecureRedirectError)
        throw UpdateError(u"a redirect to a plain http address was refused"_s);
    // Errors 201-299 and 401-499 only stand for the HTTP status of a complete answer.
    const bool statusOnly = (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
    if (reply->error() != QNetworkReply::NoError && !statusOnly)
        throw UpdateError(reply->errorString());
    HttpAnswer answer;
    answer.status = status();
    if (answer.status >= 300 && answer.status < 400)
        throw UpdateError(u"a redirect that was not followed (HTTP %1)"_s.arg(answer.status));
    answer.body = std::move(progress->body);
    answer.body += reply->readAll();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid())
        answer.length = length.toLongLong();
    co_return answer;
}

QCoro::Task<std::optional<QString>> UpdateService::_whyNotOnServer(UpdateInfo info) const
{
    try {
        QCoro::Task<HttpAnswer> head = _exchange("HEAD", info.url, timings.manifestOpen, timings.manifestBody);
        const HttpAnswer answer = co_await head;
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
        if (info.size > maxSetupBytes)
            throw UpdateError(u"download failed: %1 B is more than a setup program may have (%2 B)"_s.arg(
                QString::number(info.size), QString::number(maxSetupBytes)));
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

        HttpAnswer answer;
        try {
            QCoro::Task<HttpAnswer> get = _exchange("GET", info.url, timings.downloadOpen, timings.downloadStall, sink);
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
