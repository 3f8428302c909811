#include "edi/EdiFolderWatcher.h"

#include "edi/EdiArchiver.h"
#include "edi/EdiFolderWalk.h"
#include "logging/DebugPrint.h"
#include "platform/OffLoop.h"
#include "platform/Seam.h"
#include "store/DeviceFieldRules.h"
#include "store/StoreError.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QScopeGuard>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <exception>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
namespace fs = FileSystemOps;

// The subscription to one device root's change notifications, with the root's last listing, so a
// notification can be told apart into the names that appeared, went or were replaced.
struct EdiFolderWatcher::FolderWatch
{
    QString root;
    QFileSystemWatcher watcher;
    // Notifications come in bursts (an archive run empties the root one file at a time); one
    // listing per burst is enough.
    QTimer settle;
    QHash<QString, quint64> listing; // name -> identity
    bool listed = false; // the first listing is in
    bool busy = false;   // a listing is being taken off the loop
    bool again = false;  // a notification came in meanwhile: list once more
};

namespace {
// How long a burst of folder notifications is gathered before the folder is listed.
constexpr auto notificationBurst = 50ms;

QString joinPath(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

QString lastComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// Trimmed, absolute and normalised: the one form every folder of a device is compared in.
QString normalisedFolder(const QString &setting)
{
    return DeviceFieldRules::normalisedFolder(setting);
}

QString rootOf(const DeviceRecord &device)
{
    return normalisedFolder(device.value(u"raw_path"_s).toString());
}

// The device's Bak folder in the root's form, or empty when none is configured.
QString bakOf(const DeviceRecord &device)
{
    const QString setting = device.value(u"archive_path"_s).toString().trimmed();
    return setting.isEmpty() ? QString() : normalisedFolder(setting);
}

bool isWithin(const QString &path, const QString &folder)
{
    return path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
}

bool isWithinOrEqual(const QString &path, const QString &folder)
{
    return path == folder || isWithin(path, folder);
}

// Nothing when the folder cannot be listed.
std::optional<QHash<QString, quint64>> listingOf(const fs::FileSystem &fileSystem, const QString &folder)
{
    QList<fs::FolderEntry> entries;
    if (!fileSystem.listFolder(folder, &entries, nullptr, fs::ListIdentity))
        return std::nullopt;
    QHash<QString, quint64> listing;
    listing.reserve(entries.size());
    for (const fs::FolderEntry &entry : std::as_const(entries))
        listing.insert(entry.name, entry.identity);
    return listing;
}

QString exceptionText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return u"unknown error"_s;
    }
}

// A wait that does not end early: coarse timers may fire up to 5 % ahead, which would let
// paced files through faster than the popup can show them.
QCoro::Task<void> preciseSleep(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

const fs::FileSystem *fileSystem()
{
    return &Seam<fs::FileSystem>::get();
}

void noBakLine(const DeviceRecord &device, const QString &fileName)
{
    debugPrint(u"[Edi] no Bak folder configured for %1 — %2 stays in the EDI folder"_s.arg(
        device.value(u"raw_name"_s).toString(), fileName));
}

void archiveFailedLine(const QString &fileName, const QString &bak, const QString &error)
{
    debugPrint(u"[Edi] could not archive %1 to %2: %3"_s.arg(fileName, bak, error));
}
} // namespace

EdiFolderWatcher::EdiFolderWatcher(QObject *parent)
    : QObject(parent), clock([] { return QDateTime::currentDateTime(); }), tickTimer(new QTimer(this)),
      progressValue(std::nullopt)
{
    tickTimer->setInterval(tickPeriod);
    connect(tickTimer, &QTimer::timeout, this, &EdiFolderWatcher::_tick);
}

EdiFolderWatcher::EdiFolderWatcher(const DatabaseService &store, QObject *parent) : EdiFolderWatcher(parent)
{
    this->store = store;
}

EdiFolderWatcher::~EdiFolderWatcher() = default;

void EdiFolderWatcher::setTimings(std::chrono::milliseconds tick, std::chrono::milliseconds paceEach)
{
    tickTimer->setInterval(tick);
    pace = paceEach;
}

bool EdiFolderWatcher::watches(const DeviceRecord &device)
{
    return device.value(u"device_type"_s).toString() == u"edi"_s && device.value(u"is_active"_s).toBool()
           && !device.value(u"raw_path"_s).toString().trimmed().isEmpty();
}

bool EdiFolderWatcher::isXmlName(const QString &fileName)
{
    if (fileName.startsWith(u'.') || fileName.startsWith(u'~'))
        return false;
    // The suffixes are plain ASCII, and no other character lower-cases into one of their letters,
    // so folding A-Z is the same as lower-casing the whole name. The walk asks this for every file.
    auto endsWith = [&fileName](QLatin1StringView suffix) {
        if (fileName.size() < suffix.size())
            return false;
        const QStringView tail = QStringView(fileName).last(suffix.size());
        for (qsizetype i = 0; i < suffix.size(); ++i) {
            char16_t c = tail[i].unicode();
            if (c >= u'A' && c <= u'Z')
                c += u'a' - u'A';
            if (c != char16_t(suffix[i].unicode()))
                return false;
        }
        return true;
    };
    if (endsWith(".part"_L1) || endsWith(".tmp"_L1) || endsWith(".crdownload"_L1))
        return false;
    return endsWith(".xml"_L1);
}

QString EdiFolderWatcher::archiveTarget(const QString &folder, const QString &name,
                                        const std::function<bool(const QString &)> &exists, const QDateTime &at)
{
    return EdiArchiver::archiveTarget(folder, name, exists, at);
}

std::chrono::milliseconds EdiFolderWatcher::refusalDelay(int refusal)
{
    const int k = std::clamp(refusal - 1, 0, 30);
    return std::chrono::milliseconds(60000LL << k);
}

QString EdiFolderWatcher::_human(std::chrono::milliseconds duration)
{
    const qint64 seconds = duration.count() / 1000;
    const qint64 minutes = seconds / 60;
    const qint64 hours = seconds / 3600;
    if (hours >= 1) {
        const qint64 withinHour = minutes % 60;
        return withinHour == 0 ? u"%1 h"_s.arg(hours) : u"%1 h %2 min"_s.arg(hours).arg(withinHour);
    }
    if (minutes >= 1 && seconds % 60 == 0)
        return u"%1 min"_s.arg(minutes);
    return u"%1 s"_s.arg(seconds);
}

void EdiFolderWatcher::init(const QList<DeviceRecord> &devices)
{
    watched.clear();
    for (const DeviceRecord &device : devices)
        if (watches(device))
            watched.append(device);
    tickTimer->stop();
    folderWatches.clear();
    if (watched.isEmpty())
        return;
    for (const DeviceRecord &device : std::as_const(watched))
        _watchFolder(device.value(u"serial_id"_s).toString(), rootOf(device));
    _loadDelivered();
    if (stopping)
        return;
    tickTimer->start();
    _tick();
}

void EdiFolderWatcher::_loadDelivered()
{
    if (!store)
        return;
    const QDateTime now = clock();
    for (const DeviceRecord &device : std::as_const(watched)) {
        const QString serial = device.value(u"serial_id"_s).toString();
        const QString root = rootOf(device);
        QList<DatabaseService::EdiDelivered> rows;
        try {
            rows = store->loadEdiDelivered(serial);
        } catch (const StoreError &error) {
            debugPrint(u"[Edi] could not read which files of %1 were delivered: %2"_s.arg(
                device.value(u"raw_name"_s).toString(), error.message()));
            continue;
        }
        for (const DatabaseService::EdiDelivered &row : std::as_const(rows)) {
            if (!isWithin(row.filePath, root)) {
                // The device's folder was changed since: that path is not watched for it any more.
                try {
                    store->forgetEdiDelivered(serial, row.filePath);
                } catch (const StoreError &) {
                    // Tried again at the next load.
                }
                continue;
            }
            _FileState &state = files[row.filePath];
            if (state.unarchived || state.inFlight)
                continue; // known in this run already
            // Its move is tried again at the first pass that finds it unchanged.
            state.unarchived = _Unarchived{device, serial, lastComponent(row.filePath),
                                           fs::FileStatus{row.size, row.modified, row.changed}, 1, now};
        }
    }
}

void EdiFolderWatcher::_rememberDelivered(const std::optional<DatabaseService> &ledger, const QString &serial,
                                          const QString &path, const fs::FileStatus &status, const QDateTime &at)
{
    if (!ledger)
        return;
    try {
        ledger->rememberEdiDelivered(
            DatabaseService::EdiDelivered{serial, path, status.size, status.modified, status.changed, at});
    } catch (const StoreError &error) {
        debugPrint(u"[Edi] could not store that %1 was delivered (it may be sent again after a restart): %2"_s.arg(
            lastComponent(path), error.message()));
    }
}

void EdiFolderWatcher::_dropUnarchived(const QString &path, _FileState &state)
{
    if (!state.unarchived)
        return;
    const QString serial = state.unarchived->serial;
    state.unarchived.reset();
    if (!store)
        return;
    try {
        store->forgetEdiDelivered(serial, path);
    } catch (const StoreError &error) {
        debugPrint(u"[Edi] could not drop the delivery record of %1: %2"_s.arg(lastComponent(path), error.message()));
    }
}

QCoro::Task<bool> EdiFolderWatcher::settleBeforeQuit(std::chrono::milliseconds limit)
{
    stopping = true;
    tickTimer->stop();
    if (sendsUnsettled == 0)
        co_return true;
    const PendingResult<bool> settled;
    quitWaiters.append(settled);
    const std::optional<bool> outcome = co_await settled.wait(limit);
    co_return outcome.has_value();
}

void EdiFolderWatcher::_sendSettled(QPointer<EdiFolderWatcher> self)
{
    if (!self || self->sendsUnsettled <= 0)
        return;
    if (--self->sendsUnsettled > 0)
        return;
    for (const PendingResult<bool> &waiter : std::as_const(self->quitWaiters))
        waiter.settle(true);
    self->quitWaiters.clear();
}

void EdiFolderWatcher::_watchFolder(const QString &serial, const QString &root)
{
    if (!QFileInfo(root).isDir())
        return; // a folder that is not there cannot be watched; passes simply find nothing in it
    auto watch = std::make_shared<FolderWatch>();
    watch->root = root;
    if (!watch->watcher.addPath(root))
        return;
    watch->settle.setSingleShot(true);
    watch->settle.setInterval(notificationBurst);
    FolderWatch *raw = watch.get();
    connect(&watch->watcher, &QFileSystemWatcher::directoryChanged, this, [raw] {
        if (!raw->settle.isActive())
            raw->settle.start();
    });
    const std::weak_ptr<FolderWatch> weak = watch;
    connect(&watch->settle, &QTimer::timeout, this, [this, weak] { _folderChanged(weak); });
    folderWatches.insert(serial, std::move(watch));
    _folderChanged(weak); // the first listing, to tell later changes by
}

QCoro::Task<void> EdiFolderWatcher::_folderChanged(std::weak_ptr<FolderWatch> weak)
{
    std::shared_ptr<FolderWatch> watch = weak.lock();
    if (!watch)
        co_return;
    if (watch->busy) {
        watch->again = true;
        co_return;
    }
    QPointer<EdiFolderWatcher> self(this);
    watch->busy = true;
    do {
        watch->again = false;
        const QString root = watch->root;
        watch.reset(); // a watch dropped meanwhile is not kept alive by its listing
        const fs::FileSystem *fileSystemNow = fileSystem();
        // (Work and task are named: GCC 12 mishandles temporaries inside a co_await expression.)
        std::function<std::optional<QHash<QString, quint64>>()> work = [fileSystemNow, root] {
            return listingOf(*fileSystemNow, root);
        };
        auto listing = runOffLoop<std::optional<QHash<QString, quint64>>>(std::move(work));
        std::optional<QHash<QString, quint64>> listed = co_await listing;
        watch = weak.lock();
        if (!self || !watch)
            co_return;
        // A folder that cannot be listed for a moment tells nothing about what went or came.
        if (!listed)
            continue;
        QHash<QString, quint64> current = std::move(*listed);
        if (!watch->listed) {
            watch->listing = std::move(current);
            watch->listed = true;
            continue;
        }
        QStringList touched;
        for (auto it = watch->listing.cbegin(); it != watch->listing.cend(); ++it) {
            const auto now = current.constFind(it.key());
            if (now == current.cend() || now.value() != it.value())
                touched.append(it.key()); // gone, or replaced by a new entry of the same name
        }
        for (auto it = current.cbegin(); it != current.cend(); ++it)
            if (!watch->listing.contains(it.key()))
                touched.append(it.key());
        watch->listing = std::move(current);
        for (const QString &name : std::as_const(touched))
            forgetRefusal(joinPath(root, name));
    } while (watch->again);
    watch->busy = false;
}

void EdiFolderWatcher::_tick()
{
    if (!passIsRunning && !stopping)
        refresh(); // runs on by itself; a failed pass is simply over
}

QCoro::Task<void> EdiFolderWatcher::refresh()
{
    return passes.enqueue([this] { return _pass(); });
}

QCoro::Task<void> EdiFolderWatcher::retryNow(const QString &serial)
{
    if (const auto device = _watchedDevice(serial)) {
        const QString root = rootOf(*device);
        for (auto it = files.begin(); it != files.end(); ++it)
            if (it->failures > 0 && isWithin(it.key(), root))
                _forgetFailure(*it);
    }
    co_await refresh();
}

QCoro::Task<void> EdiFolderWatcher::_pass()
{
    QPointer<EdiFolderWatcher> self(this);
    const quint64 started = generation;
    auto gone = [&self, started] { return !self || self->generation != started; };
    if (stopping)
        co_return; // the process is about to end: nothing new is sent
    passIsRunning = true;
    safeTargets = std::make_shared<EdiArchiver::SafeTargets>();
    const auto clearRunning = qScopeGuard([self] {
        if (self)
            self->passIsRunning = false;
    });

    auto sweeping = _sweepLeftovers();
    co_await sweeping;
    if (gone())
        co_return;

    QSet<QString> seen;
    seen.reserve(lastSeenCount);
    QStringList unlisted;
    QList<_Ready> ready;
    bool settling = false;
    const QList<DeviceRecord> devices = watched;
    for (const DeviceRecord &device : devices) {
        auto scanning = self->_scanDevice(device, seen, unlisted, ready);
        const bool deviceSettling = co_await scanning;
        if (gone())
            co_return;
        settling = deviceSettling || settling;
    }
    _forgetUnseen(seen, unlisted);
    lastSeenCount = seen.size();

    if (!ready.isEmpty()) {
        std::sort(ready.begin(), ready.end(), [](const _Ready &a, const _Ready &b) { return a.path < b.path; });
        const bool opened = !batch.has_value();
        if (opened)
            batch = _Batch{};
        batch->total += int(ready.size());
        for (const _Ready &file : std::as_const(ready))
            if (!_isQuietRetry(file.path))
                ++batch->loud;
        _publishBatch(false);
        if (opened && onBatchStart) {
            const auto start = onBatchStart; // its closure must outlive this watcher's slot
            try {
                co_await start();
            } catch (...) {
                // The popup not coming up does not hold the files back.
            }
            if (gone())
                co_return;
        }
        const std::chrono::milliseconds paceNow = batch->total > pacingLimit ? 0ms : pace;
        auto shipping = _shipBatch(std::move(ready), paceNow);
        co_await shipping;
        if (gone())
            co_return;
    }

    if (batch && !settling) {
        _publishBatch(true);
        batch.reset();
    }
}

QCoro::Task<void> EdiFolderWatcher::_sweepLeftovers()
{
    QStringList baks;
    for (const DeviceRecord &device : std::as_const(watched)) {
        const QString bak = bakOf(device);
        if (!bak.isEmpty() && !sweptBaks.contains(bak)) {
            sweptBaks.insert(bak);
            baks.append(bak);
        }
    }
    if (baks.isEmpty())
        co_return;
    const fs::FileSystem *fileSystemNow = fileSystem();
    std::function<QStringList()> work = [fileSystemNow, baks] {
        QStringList removed;
        for (const QString &bak : baks)
            removed += EdiArchiver(*fileSystemNow).removeLeftovers(bak);
        return removed;
    };
    auto sweeping = runOffLoop<QStringList>(std::move(work));
    const QStringList removed = co_await sweeping;
    for (const QString &path : removed)
        debugPrint(u"[Edi] removed %1, the unfinished copy of an earlier run"_s.arg(path));
}

QCoro::Task<bool> EdiFolderWatcher::_scanDevice(DeviceRecord device, QSet<QString> &seen, QStringList &unlisted,
                                                QList<_Ready> &ready)
{
    QPointer<EdiFolderWatcher> self(this);
    const quint64 started = generation;
    auto gone = [&self, started] { return !self || self->generation != started; };
    const QString serial = device.value(u"serial_id"_s).toString();
    const QString root = rootOf(device);
    // A Bak folder inside the EDI folder is left out: the files in it were sent already.
    const QString bak = bakOf(device);

    const fs::FileSystem *fileSystemNow = fileSystem();
    std::function<EdiFolderWalk()> work = [fileSystemNow, root, bak] {
        return EdiFolderWalk::walk(*fileSystemNow, root, bak);
    };
    auto walking = runOffLoop<EdiFolderWalk>(std::move(work));
    const EdiFolderWalk walk = co_await walking;
    if (gone())
        co_return false;
    unlisted += walk.unlisted;

    const QDateTime now = clock();
    bool settling = false;
    for (const auto &[path, status] : walk.files) {
        seen.insert(path);
        auto known = files.find(path);
        if ((known != files.end() && known->inFlight) || !status)
            continue;
        if (known == files.end())
            known = files.insert(path, _FileState{});

        if (known->unarchived) {
            if (known->unarchived->snapshot == *status) {
                if (known->unarchived->nextTry <= now) {
                    auto retry = _retryArchive(path);
                    co_await retry;
                    if (gone())
                        co_return settling;
                }
                continue;
            }
            // Changed after it was delivered: a new document.
            _dropUnarchived(path, *known);
            known->snapshot.reset();
        }

        if (!known->snapshot || *known->snapshot != *status) {
            if (known->snapshot)
                forgetRefusal(path); // a changed file is a new file
            files[path].snapshot = *status;
            settling = true;
            continue;
        }
        const _FileState &state = *known;
        if (state.refusals > maxRefusals - 1 || state.tooLarge)
            continue; // exhausted, or waits for a change
        if (state.nextAttempt && *state.nextAttempt > now)
            continue;
        if (status->size > maxFileSize) {
            _noteTooLarge(serial, path, lastComponent(path), status->size);
            continue;
        }
        if (isConnected && isConnected()) {
            ready.append(_Ready{device, serial, path, lastComponent(path), status->size, *status});
        } else {
            _FileState &waiting = files[path];
            if (!waiting.waitingNoticed) {
                waiting.waitingNoticed = true;
                debugPrint(u"[Edi] %1 is ready but the server is not connected — waiting"_s.arg(lastComponent(path)));
            }
        }
    }
    co_return settling;
}

void EdiFolderWatcher::_forgetUnseen(const QSet<QString> &seen, const QStringList &unlisted)
{
    auto underUnlisted = [&unlisted](const QString &path) {
        return std::any_of(unlisted.cbegin(), unlisted.cend(),
                           [&path](const QString &folder) { return isWithin(path, folder); });
    };
    for (auto it = files.begin(); it != files.end();) {
        if (seen.contains(it.key()) || (!unlisted.isEmpty() && underUnlisted(it.key()))) {
            ++it;
            continue;
        }
        // Reported paths and files in flight stay known.
        _FileState &state = *it;
        state.snapshot.reset();
        state.nextAttempt.reset();
        state.failures = 0;
        state.refusals = 0;
        state.tooLarge = false;
        state.waitingNoticed = false;
        if (state.unarchived) {
            // Gone from a folder that was walked: its record goes too. A device no longer watched
            // was not walked, and keeps its record for when it is watched again.
            const auto device = _watchedDevice(state.unarchived->serial);
            if (device && isWithin(it.key(), rootOf(*device)))
                _dropUnarchived(it.key(), state);
            else
                state.unarchived.reset();
        }
        if (state.isEmpty())
            it = files.erase(it);
        else
            ++it;
    }
}

QCoro::Task<void> EdiFolderWatcher::_shipBatch(QList<_Ready> ready, std::chrono::milliseconds paceEach)
{
    QPointer<EdiFolderWatcher> self(this);
    const quint64 started = generation;
    auto gone = [&self, started] { return !self || self->generation != started; };

    QList<EdiBatchPipeline::File> work;
    work.reserve(ready.size());
    QHash<QString, std::pair<QString, QString>> folders; // serial -> root and Bak folder, worked out once
    for (const _Ready &file : std::as_const(ready)) {
        auto known = folders.constFind(file.serial);
        if (known == folders.cend())
            known = folders.insert(file.serial, {rootOf(file.device), bakOf(file.device)});
        work.append(EdiBatchPipeline::File{file.path, file.name, file.size, file.snapshot, known->first,
                                           known->second, maxFileSize});
    }
    EdiBatchPipeline pipeline(fileSystem(), safeTargets, std::move(work), paceEach <= 0ms);
    // Copied now: the files the service accepts are recorded even when the watcher is gone by then.
    const std::optional<DatabaseService> ledger = store;

    for (qsizetype i = 0; i < ready.size(); ++i) {
        if (stopping)
            break;
        const _Ready &file = ready.at(i);
        QElapsedTimer noted;
        noted.start();
        files[file.path].inFlight = true;
        auto reading = pipeline.read(i);
        EdiBatchPipeline::Read read = co_await reading;
        if (gone() || stopping) {
            _unmark(self, file.path); // nothing was sent
            break;
        }
        if (!read.error.isEmpty()) {
            pipeline.end([self, started, file, reason = u"could not read it: "_s + read.error] {
                _failed(self, started, file, reason, false);
            });
        } else {
            const QByteArray bytes = std::move(read.bytes);
            EdiSendResult result{false, false, u"not sent"_s};
            QElapsedTimer took;
            took.start();
            ++sendsUnsettled; // until its answer is applied below, in the files' order
            if (send) {
                const auto deliver = send; // its closure must outlive this watcher's slot
                try {
                    auto delivering = deliver(file.device, file.name, bytes);
                    result = co_await delivering;
                } catch (...) {
                    result = EdiSendResult{false, false, exceptionText(std::current_exception())};
                }
            }
            pipeline.sent(std::chrono::nanoseconds(took.nsecsElapsed()));
            if (result.ok) {
                // The service has the file. Only the bytes it got may go to the Bak folder: a file
                // that changed meanwhile stays and is sent again once it settles.
                const QDateTime at = gone() ? QDateTime::currentDateTime() : clock();
                pipeline.archive(i, at,
                                 [self, started, file, at, bak = folders.value(file.serial).second,
                                  ledger](const EdiBatchPipeline::Archived &archived) {
                                     _delivered(self, started, file, bak, at, archived, ledger);
                                     _sendSettled(self);
                                 });
            } else {
                pipeline.end([self, started, file, result] {
                    _failed(self, started, file, result.message, result.refused);
                    _sendSettled(self);
                });
            }
        }
        if (gone())
            break;
        if (paceEach > 0ms) {
            // Paced, each file is archived and shown before the pause.
            auto settling = pipeline.settle();
            co_await settling;
            if (gone())
                break;
            const auto rest = paceEach - std::chrono::milliseconds(noted.elapsed());
            if (rest > 0ms) {
                co_await preciseSleep(rest);
                if (gone())
                    break;
            }
        } else if (pipeline.unsettled() >= EdiBatchPipeline::maxUnsettled) {
            auto settling = pipeline.settle(EdiBatchPipeline::maxUnsettled - 1);
            co_await settling;
            if (gone())
                break;
        }
    }
    // Cut short or not, the batch ends once the files the service accepted are moved.
    auto settling = pipeline.settle();
    co_await settling;
}

void EdiFolderWatcher::_unmark(QPointer<EdiFolderWatcher> self, const QString &path)
{
    if (!self)
        return;
    const auto it = self->files.find(path);
    if (it != self->files.end()) {
        it->inFlight = false;
        self->_dropIfEmpty(path);
    }
}

void EdiFolderWatcher::_failed(QPointer<EdiFolderWatcher> self, quint64 started, const _Ready &file,
                               const QString &reason, bool refused)
{
    const auto unmark = qScopeGuard([self, path = file.path] { _unmark(self, path); });
    if (!self || self->generation != started)
        return; // disposed meanwhile: nothing is noted
    self->_noteFailure(file.serial, file.path, file.name, reason, refused);
    if (self && self->batch) { // the error's owner may have let the watcher go
        ++self->batch->failed;
        self->_publishBatch(false, file.name, false, self->lastResultsValue.value().value(file.serial).message);
    }
}

void EdiFolderWatcher::_delivered(QPointer<EdiFolderWatcher> self, quint64 started, const _Ready &file,
                                  const QString &bak, const QDateTime &at, const EdiBatchPipeline::Archived &archived,
                                  const std::optional<DatabaseService> &ledger)
{
    const auto unmark = qScopeGuard([self, path = file.path] { _unmark(self, path); });
    if (archived.unchanged && bak.isEmpty())
        noBakLine(file.device, file.name);
    else if (archived.unchanged && archived.outcome.target.isEmpty())
        archiveFailedLine(file.name, bak, archived.outcome.error);
    const QString &archivedTo = archived.outcome.target;
    const bool unchanged = archived.unchanged;

    if (!self || self->generation != started) {
        // The watcher was disposed while the service answered; the move above, or the record
        // that the file was delivered, is all that is left to do.
        if (unchanged && archivedTo.isEmpty()) {
            const fs::FileStatus status = archived.status.value_or(file.snapshot);
            _rememberDelivered(ledger, file.serial, file.path, status, at);
            // A watcher started again meanwhile read the store before this record existed.
            if (self)
                self->files[file.path].unarchived = _Unarchived{file.device, file.serial, file.name, status, 1,
                                                                at.addSecs(archiveRetryPeriod.count())};
        }
        debugPrint(u"[Edi] %1 (%2b) sent → %3"_s.arg(file.name, QString::number(file.size),
                                                     archivedTo.isEmpty() ? u"NOT archived — still in the EDI folder"_s
                                                                          : archivedTo));
        return;
    }

    bool wasReported = false;
    {
        _FileState &state = self->files[file.path];
        self->_forgetFailure(state);
        state.snapshot.reset();
        wasReported = std::exchange(state.reported, false);
    }
    if (wasReported && self->onResolved) {
        try {
            self->onResolved(file.serial, file.path);
        } catch (...) {
            // The stored errors stay; nothing here depends on them.
        }
        if (!self)
            return;
    }

    QString outcome;
    QString message;
    if (!archivedTo.isEmpty()) {
        outcome = archivedTo;
        message = u"sent"_s;
    } else if (!unchanged) {
        outcome = u"NOT archived — it changed while it was being sent; it is sent again once it settles"_s;
        message = u"sent, changed since — it is sent again"_s;
    } else {
        // The move checked that the file was still the one sent, so when its status cannot be
        // read now (a share that dropped), the status the walk saw stands for it.
        const fs::FileStatus status = archived.status.value_or(file.snapshot);
        self->files[file.path].unarchived = _Unarchived{file.device, file.serial, file.name, status, 1,
                                                        at.addSecs(archiveRetryPeriod.count())};
        _rememberDelivered(ledger, file.serial, file.path, status, at);
        outcome = u"NOT archived — still in the EDI folder; it will not be sent again, the move is retried every "_s
                  + _human(archiveRetryPeriod);
        message = u"sent, archive failed"_s;
    }
    debugPrint(u"[Edi] %1 (%2b) sent → %3"_s.arg(file.name, QString::number(file.size), outcome));
    self->_setLast(file.serial, EdiLastResult{file.name, at, true, message});
    if (self && self->batch) { // a watcher of the last result may have let the watcher go
        ++self->batch->ok;
        self->_publishBatch(false, file.name, true, std::nullopt);
    }
}

QCoro::Task<QString> EdiFolderWatcher::_archive(const fs::FileSystem *fileSystemNow, DeviceRecord device, QString file,
                                                QString fileName, QDateTime now, bool quiet)
{
    const QString bak = bakOf(device);
    if (bak.isEmpty()) {
        if (!quiet)
            noBakLine(device, fileName);
        co_return QString();
    }
    const QString root = rootOf(device);
    std::function<EdiArchiver::Outcome()> work = [fileSystemNow, root, bak, file, fileName, now] {
        return EdiArchiver(*fileSystemNow).archive(root, bak, file, fileName, now);
    };
    auto archiving = runOffLoop<EdiArchiver::Outcome>(std::move(work));
    const EdiArchiver::Outcome outcome = co_await archiving;
    if (outcome.target.isEmpty() && !quiet)
        archiveFailedLine(fileName, bak, outcome.error);
    co_return outcome.target;
}

QCoro::Task<void> EdiFolderWatcher::_retryArchive(QString path)
{
    QPointer<EdiFolderWatcher> self(this);
    const quint64 started = generation;
    auto known = files.find(path);
    if (known == files.end() || !known->unarchived)
        co_return;
    _Unarchived &entry = *known->unarchived;
    const int tries = ++entry.tries;
    const bool loud = tries <= 3 || tries % 20 == 0;
    // A Bak folder configured since the delivery counts: the watched record is the current one.
    const DeviceRecord device = _watchedDevice(entry.serial).value_or(entry.device);
    const QString serial = entry.serial;
    const QString name = entry.name;
    const QDateTime now = clock();
    auto archiving = _archive(fileSystem(), device, path, name, now, !loud);
    const QString target = co_await archiving;
    if (!self || self->generation != started)
        co_return;
    known = files.find(path);
    if (known == files.end() || !known->unarchived)
        co_return; // forgotten meanwhile
    if (target.isEmpty()) {
        known->unarchived->nextTry = now.addSecs(archiveRetryPeriod.count());
        if (loud)
            debugPrint(u"[Edi] %1 is delivered but still not archived (try %2) — not sent again, next try in %3"_s.arg(
                name, QString::number(tries), _human(archiveRetryPeriod)));
        co_return;
    }
    _dropUnarchived(path, *known);
    known->snapshot.reset();
    _dropIfEmpty(path);
    debugPrint(u"[Edi] %1 archived on try %2 → %3"_s.arg(name, QString::number(tries), target));
    _setLast(serial, EdiLastResult{name, now, true, u"sent"_s});
}

void EdiFolderWatcher::_noteFailure(const QString &serial, const QString &path, const QString &fileName,
                                    const QString &reason, bool refused)
{
    const QDateTime now = clock();
    _FileState &state = files[path];
    const int attempts = ++state.failures;
    state.reported = true;
    int refusals = 0;
    if (refused) {
        refusals = ++state.refusals;
        if (refusals < maxRefusals) {
            const auto delay = refusalDelay(refusals);
            state.nextAttempt = now.addMSecs(delay.count());
            debugPrint(u"[Edi] %1 REFUSED by the server (attempt %2 of %3, next in %4): %5"_s.arg(
                fileName, QString::number(refusals), QString::number(maxRefusals), _human(delay), reason));
        } else {
            state.nextAttempt.reset();
            debugPrint(u"[Edi] %1 REFUSED by the server (%2 of %2 attempts — not sent again by itself; replace or "
                       u"edit it, or restart, to send it again): %3"_s.arg(fileName, QString::number(refusals), reason));
        }
    } else {
        state.nextAttempt = now.addSecs(retryDelay.count());
        if (attempts <= 3 || attempts % 20 == 0)
            debugPrint(u"[Edi] %1 NOT sent (attempt %2, retry in %3s): %4"_s.arg(
                fileName, QString::number(attempts), QString::number(retryDelay.count()), reason));
    }
    _setLast(serial, EdiLastResult{fileName, now, false, reason});
    _reportError(serial, path, fileName, refused ? refusals : attempts, refused, reason, now);
}

void EdiFolderWatcher::_noteTooLarge(const QString &serial, const QString &path, const QString &fileName, qint64 size)
{
    const QDateTime now = clock();
    _FileState &state = files[path];
    const int attempts = ++state.failures;
    state.reported = true;
    state.tooLarge = true;
    state.nextAttempt.reset();
    const QString reason = u"too large to send: %1 bytes, at most %2 bytes are sent"_s.arg(
        QString::number(size), QString::number(maxFileSize));
    debugPrint(u"[Edi] %1 NOT sent, it stays in the EDI folder until it changes: %2"_s.arg(fileName, reason));
    _setLast(serial, EdiLastResult{fileName, now, false, reason});
    _reportError(serial, path, fileName, attempts, false, reason, now);
}

void EdiFolderWatcher::_reportError(const QString &serial, const QString &path, const QString &fileName, int attempts,
                                    bool refused, const QString &reason, const QDateTime &now)
{
    EdiError error;
    error.at = now;
    error.serial = serial;
    if (const auto device = _watchedDevice(serial)) {
        const QVariant name = device->value(u"raw_name"_s);
        if (!name.isNull())
            error.deviceName = name.toString();
    }
    error.file = fileName;
    error.path = path;
    error.attempts = attempts;
    error.refused = refused;
    error.message = reason;
    if (onError) {
        try {
            onError(error);
        } catch (...) {
            // Storing it is the owner's business; the pass goes on.
        }
    }
}

void EdiFolderWatcher::_publishBatch(bool finished, const std::optional<QString> &file, std::optional<bool> fileOk,
                                     const std::optional<QString> &fileMessage)
{
    EdiBatchProgress progress;
    progress.total = batch->total;
    progress.ok = batch->ok;
    progress.failed = batch->failed;
    progress.finished = finished;
    progress.quiet = batch->loud == 0 && batch->ok == 0;
    progress.file = file;
    progress.fileOk = fileOk;
    progress.fileMessage = fileMessage;
    progressValue.set(progress);
}

void EdiFolderWatcher::_setLast(const QString &serial, const EdiLastResult &result)
{
    EdiLastResults next = lastResultsValue.value();
    next.insert(serial, result);
    lastResultsValue.set(std::move(next));
}

bool EdiFolderWatcher::_isFailing(const QString &path) const
{
    const auto it = files.constFind(path);
    return it != files.cend() && it->failures > 0;
}

bool EdiFolderWatcher::_isQuietRetry(const QString &path) const
{
    const auto it = files.constFind(path);
    return it != files.cend() && it->failures > 0 && it->refusals == 0;
}

std::optional<DeviceRecord> EdiFolderWatcher::_watchedDevice(const QString &serial) const
{
    for (const DeviceRecord &device : watched)
        if (device.value(u"serial_id"_s).toString() == serial)
            return device;
    return std::nullopt;
}

void EdiFolderWatcher::_forgetFailure(_FileState &state)
{
    state.failures = 0;
    state.refusals = 0;
    state.tooLarge = false;
    state.nextAttempt.reset();
}

void EdiFolderWatcher::_dropIfEmpty(const QString &path)
{
    const auto it = files.find(path);
    if (it != files.end() && it->isEmpty())
        files.erase(it);
}

int EdiFolderWatcher::failingFiles(const QString &serial) const
{
    const auto device = _watchedDevice(serial);
    if (!device)
        return 0;
    const QString root = rootOf(*device);
    int count = 0;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        if (it->failures > 0 && isWithin(it.key(), root))
            ++count;
    return count;
}

std::optional<EdiNextAttempt> EdiFolderWatcher::nextAttempt(const QString &path) const
{
    const auto it = files.constFind(path);
    if (it == files.cend() || it->failures == 0)
        return std::nullopt;
    if (it->refusals >= maxRefusals || it->tooLarge)
        return EdiNextAttempt{std::nullopt, true};
    return EdiNextAttempt{it->nextAttempt, false};
}

void EdiFolderWatcher::forgetRefusal(const QString &path)
{
    QStringList replaced;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        if (it->failures > 0 && isWithinOrEqual(it.key(), path))
            replaced.append(it.key());
    replaced.sort();
    for (const QString &failing : std::as_const(replaced)) {
        debugPrint(u"[Edi] %1 was replaced since it failed — sending it as a new file"_s.arg(lastComponent(failing)));
        _FileState &state = files[failing];
        _forgetFailure(state);
        state.snapshot.reset();
    }
}

void EdiFolderWatcher::removeDevice(const QString &serial)
{
    watched.removeIf([&serial](const DeviceRecord &device) { return device.value(u"serial_id"_s).toString() == serial; });
    folderWatches.remove(serial);
    if (lastResultsValue.value().contains(serial)) {
        EdiLastResults next = lastResultsValue.value();
        next.remove(serial);
        lastResultsValue.set(std::move(next));
    }
    if (watched.isEmpty())
        tickTimer->stop();
}

void EdiFolderWatcher::disposeAll()
{
    ++generation;
    tickTimer->stop();
    folderWatches.clear();
    batch.reset();
    watched.clear();
    // A file being sent stays marked, so that a pass after a new init does not send it twice.
    for (auto it = files.begin(); it != files.end();) {
        if (it->inFlight) {
            *it = _FileState{};
            it->inFlight = true;
            ++it;
        } else {
            it = files.erase(it);
        }
    }
}
