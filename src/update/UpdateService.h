#pragma once

#include "common/Observable.h"
#include "update/UpdateInstaller.h"
#include "update/UpdateTypes.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QProcessEnvironment>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The waits of the update service; tests shorten them.
struct UpdateTimings
{
    std::chrono::milliseconds firstCheck{std::chrono::seconds(60)};
    std::chrono::milliseconds period{std::chrono::hours(6)};
    std::chrono::milliseconds idlePoll{std::chrono::seconds(2)};
    // Every request: its connection (TCP and TLS) must be made within this.
    std::chrono::milliseconds connect{std::chrono::seconds(15)};
    // Manifest and HEAD requests: once connected, until the answer's headers, then for the rest
    // of the answer.
    std::chrono::milliseconds manifestOpen{std::chrono::seconds(20)};
    std::chrono::milliseconds manifestBody{std::chrono::seconds(20)};
    // Downloads: once connected, until the answer's headers, then at most this long without a byte.
    std::chrono::milliseconds downloadOpen{std::chrono::seconds(30)};
    std::chrono::milliseconds downloadStall{std::chrono::seconds(60)};
};

// Finds newer builds of the bridge in the manifest the maker publishes (UpdateManifest), fetches
// and verifies the setup file (each request an UpdateRequest) and hands it to an installer once
// the bridge is idle.
//
// Only https is spoken, with the bridge's usual certificate checks, and redirects may not leave
// https. A setup file reaches an installer only when its size and MD5 match the manifest.
// Without a configured manifest address nothing is ever fetched.
//
// Its state is published through the observables below; the tray, its badge and the footer
// follow them. Everything runs on the event loop.
class UpdateService : public QObject
{
    Q_OBJECT
public:
    explicit UpdateService(const QProcessEnvironment &environment, UpdateTimings timings = {},
                           QObject *parent = nullptr);

    // The bridge's service, made from the process environment on first use.
    static UpdateService &instance();

    QString manifestUrl() const { return url; }
    QString platform() const { return platformKey; }

    // Reads the installed build and schedules the checks (a first one shortly after start, then
    // periodically). A second call does nothing.
    void start();
    // Fetches the manifest and verifies the announced file on the server. Fetches nothing while
    // an install is in progress.
    QCoro::Task<UpdateCheck> check(bool manual = false);
    // Downloads the setup file of `info` into `folder` as "{fileName}.part" and checks its size
    // and MD5. Gives the file's path; throws UpdateError (leaving no file behind) otherwise.
    QCoro::Task<QString> download(UpdateInfo info, QString folder);
    // Returns once `busy` says the bridge is idle, testing it every idle poll.
    QCoro::Task<> waitUntilIdle();
    // Download, idle wait and installation of the available build. Failures end in the phase
    // `failed` with the reason in `error`. Ignored while an install is in progress.
    QCoro::Task<> install(std::shared_ptr<UpdateInstaller> installer);

    // The running program's build number, once read.
    Observable<std::optional<int>> installed;
    // A newer build that can be installed. Changes only through check().
    Observable<std::optional<UpdateInfo>> available;
    // Download progress 0.0 … 1.0 in whole percent; empty when no download runs.
    Observable<std::optional<double>> progress;
    Observable<UpdatePhase> phase{UpdatePhase::idle};
    // Why the last install failed.
    std::optional<QString> error;

    // True while installing would cut work short (a device command, an EDI batch). Filled by
    // whoever owns the account's services; empty counts as idle.
    std::function<bool()> busy;
    // The running program's build number as text; throws UpdateError when it cannot be read.
    std::function<QString()> readBuild;
    // The bytes free for a new file in a folder; negative when that cannot be told.
    std::function<qint64(const QString &folder)> freeSpace;

private:
    static bool _installing(UpdatePhase phase);
    bool _isBusy() const;
    int _readInstalledBuild();
    void _setAvailable(const std::optional<UpdateInfo> &info);
    void _clearProgress();
    QCoro::Task<std::optional<QString>> _whyNotOnServer(UpdateInfo info) const;

    QString url;
    QString platformKey;
    UpdateTimings timings;
    std::unique_ptr<QTimer> firstTimer;
    std::unique_ptr<QTimer> periodicTimer;
    bool started = false;
};
