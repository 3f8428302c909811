#include "edi/EdiFolderWatcher.h"

#include "edi/EdiArchiver.h"
#include "edi/EdiFolderWalk.h"
#include "edi/EdiPaths.h"
#include "logging/DebugPrint.h"
#include "platform/OffLoop.h"
#include "platform/Seam.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QScopeGuard>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <exception>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
namespace fs = FileSystemOps;

namespace {
using EdiPaths::bakOf;
using EdiPaths::isWithin;
using EdiPaths::lastComponent;
using EdiPaths::rootOf;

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

} // namespace

EdiFolderWatcher::EdiFolderWatcher(QObject *parent)
    : QObject(parent),
      outcomes(ledger, records, tally,
               EdiOutcomes::Owner{onError, onResolved, [this](const QString &serial) { return _watchedDevice(serial); }}),
      tickTimer(new QTimer(this))
{
    tickTimer->setInterval(tickPeriod);
    connect(tickTimer, &QTimer::timeout, this, &EdiFolderWatcher::_tick);
    // Notifications only clear failure state; all finding and sending is done by passes.
    notifications.onReplaced = [this](const QString &path) { forgetRefusal(path); };
}

EdiFolderWatcher::EdiFolderWatcher(const DatabaseService &store, QObject *parent) : EdiFolderWatcher(parent)
{
    records = EdiDeliveredRecords(store);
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
    return EdiLedger::refusalDelay(refusal);
}

void EdiFolderWatcher::init(const QList<DeviceRecord> &devices)
{
    watched.clear();
    for (const DeviceRecord &device : devices)
        if (watches(device))
            watched.append(device);
    tickTimer->stop();
    notifications.clear();
    if (watched.isEmpty())
        return;
    for (const DeviceRecord &device : std::as_const(watched))
        notifications.watch(device.value(u"serial_id"_s).toString(), rootOf(device));
    _loadDelivered();
    if (stopping)
        return;
    tickTimer->start();
    _tick();
}

void EdiFolderWatcher::_loadDelivered()
{
    const QDateTime now = ledger.now();
    for (const DeviceRecord &device : std::as_const(watched)) {
        const QString serial = device.value(u"serial_id"_s).toString();
        const QList<DatabaseService::EdiDelivered> rows = records.load(device, rootOf(device));
        // Their moves are tried again at the first pass that finds them unchanged.
        for (const DatabaseService::EdiDelivered &row : rows)
            ledger.noteUnarchived(row.filePath,
                                  EdiLedger::Unarchived{device, serial, lastComponent(row.filePath),
                                                        fs::FileStatus{row.size, row.modified, row.changed}, 1, now},
                                  true);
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
    if (const auto device = _watchedDevice(serial))
        ledger.retryNow(rootOf(*device));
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
    QList<EdiReadyFile> ready;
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
        std::sort(ready.begin(), ready.end(),
                  [](const EdiReadyFile &a, const EdiReadyFile &b) { return a.path < b.path; });
        const auto loud = std::count_if(ready.cbegin(), ready.cend(),
                                        [this](const EdiReadyFile &file) { return !ledger.isQuietRetry(file.path); });
        const bool opened = tally.add(int(ready.size()), int(loud));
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
        const std::chrono::milliseconds paceNow = tally.total() > pacingLimit ? 0ms : pace;
        auto shipping = _shipBatch(std::move(ready), paceNow);
        co_await shipping;
        if (gone())
            co_return;
    }

    if (!settling)
        tally.close();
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
                                                QList<EdiReadyFile> &ready)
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

    const QDateTime now = ledger.now();
    bool settling = false;
    for (const auto &[path, status] : walk.files) {
        seen.insert(path);
        const EdiLedger::Finding finding = ledger.look(path, status, now);
        if (finding.deliveryDroppedOf)
            records.forget(*finding.deliveryDroppedOf, path);
        switch (finding.verdict) {
        case EdiLedger::Verdict::Skip:
            continue;
        case EdiLedger::Verdict::Settling:
            settling = true;
            continue;
        case EdiLedger::Verdict::RetryArchive: {
            auto retry = _retryArchive(path);
            co_await retry;
            if (gone())
                co_return settling;
            continue;
        }
        case EdiLedger::Verdict::Due:
            break;
        }
        if (status->size > maxFileSize) {
            outcomes.tooLarge(serial, path, status->size, maxFileSize);
            continue;
        }
        if (isConnected && isConnected())
            ready.append(EdiReadyFile{device, serial, path, lastComponent(path), status->size, *status});
        else if (ledger.noteWaiting(path))
            debugPrint(u"[Edi] %1 is ready but the server is not connected — waiting"_s.arg(lastComponent(path)));
    }
    co_return settling;
}

void EdiFolderWatcher::_forgetUnseen(const QSet<QString> &seen, const QStringList &unlisted)
{
    // A device no longer watched was not walked, and keeps its records for when it is watched again.
    const auto walked = [this](const QString &serial, const QString &path) {
        const auto device = _watchedDevice(serial);
        return device && isWithin(path, rootOf(*device));
    };
    for (const auto &[serial, path] : ledger.forgetUnseen(seen, unlisted, walked))
        records.forget(serial, path);
}

QCoro::Task<void> EdiFolderWatcher::_shipBatch(QList<EdiReadyFile> ready, std::chrono::milliseconds paceEach)
{
    QPointer<EdiFolderWatcher> self(this);
    const quint64 started = generation;
    auto gone = [&self, started] { return !self || self->generation != started; };

    QList<EdiBatchPipeline::File> work;
    work.reserve(ready.size());
    QHash<QString, std::pair<QString, QString>> folders; // serial -> root and Bak folder, worked out once
    for (const EdiReadyFile &file : std::as_const(ready)) {
        auto known = folders.constFind(file.serial);
        if (known == folders.cend())
            known = folders.insert(file.serial, {rootOf(file.device), bakOf(file.device)});
        work.append(EdiBatchPipeline::File{file.path, file.name, file.size, file.snapshot, known->first,
                                           known->second, maxFileSize});
    }
    EdiBatchPipeline pipeline(fileSystem(), safeTargets, std::move(work), paceEach <= 0ms);
    // Copied now: the files the service accepts are recorded even when the watcher is gone by then.
    const EdiDeliveredRecords deliveredRecords = records;

    for (qsizetype i = 0; i < ready.size(); ++i) {
        if (stopping)
            break;
        const EdiReadyFile &file = ready.at(i);
        QElapsedTimer noted;
        noted.start();
        ledger.markInFlight(file.path);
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
                const QDateTime at = gone() ? QDateTime::currentDateTime() : ledger.now();
                pipeline.archive(i, at,
                                 [self, started, file, at, bak = folders.value(file.serial).second,
                                  deliveredRecords](const EdiBatchPipeline::Archived &archived) {
                                     _delivered(self, started, file, bak, at, archived, deliveredRecords);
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
    if (self)
        self->ledger.unmark(path);
}

void EdiFolderWatcher::_failed(QPointer<EdiFolderWatcher> self, quint64 started, const EdiReadyFile &file,
                               const QString &reason, bool refused)
{
    const auto unmark = qScopeGuard([self, path = file.path] { _unmark(self, path); });
    if (!self || self->generation != started)
        return; // disposed meanwhile: nothing is noted
    self->outcomes.failed(file, reason, refused);
}

void EdiFolderWatcher::_delivered(QPointer<EdiFolderWatcher> self, quint64 started, const EdiReadyFile &file,
                                  const QString &bak, const QDateTime &at, const EdiBatchPipeline::Archived &archived,
                                  const EdiDeliveredRecords &deliveredRecords)
{
    const auto unmark = qScopeGuard([self, path = file.path] { _unmark(self, path); });
    if (!self || self->generation != started) {
        // The watcher was disposed while the service answered.
        EdiOutcomes::deliveredAfterDisposal(file, bak, at, archived, deliveredRecords, self ? &self->ledger : nullptr);
        return;
    }
    self->outcomes.delivered(file, bak, at, archived);
}

QCoro::Task<QString> EdiFolderWatcher::_archive(const fs::FileSystem *fileSystemNow, DeviceRecord device, QString file,
                                                QString fileName, QDateTime now, bool quiet)
{
    const QString bak = bakOf(device);
    if (bak.isEmpty()) {
        if (!quiet)
            EdiOutcomes::noBakLine(device, fileName);
        co_return QString();
    }
    const QString root = rootOf(device);
    std::function<EdiArchiver::Outcome()> work = [fileSystemNow, root, bak, file, fileName, now] {
        return EdiArchiver(*fileSystemNow).archive(root, bak, file, fileName, now);
    };
    auto archiving = runOffLoop<EdiArchiver::Outcome>(std::move(work));
    const EdiArchiver::Outcome outcome = co_await archiving;
    if (outcome.target.isEmpty() && !quiet)
        EdiOutcomes::archiveFailedLine(fileName, bak, outcome.error);
    co_return outcome.target;
}

QCoro::Task<void> EdiFolderWatcher::_retryArchive(QString path)
{
    QPointer<EdiFolderWatcher> self(this);
    const quint64 started = generation;
    const std::optional<EdiLedger::Unarchived> entry = ledger.startArchiveTry(path);
    if (!entry)
        co_return;
    const int tries = entry->tries;
    const bool loud = tries <= 3 || tries % 20 == 0;
    // A Bak folder configured since the delivery counts: the watched record is the current one.
    const DeviceRecord device = _watchedDevice(entry->serial).value_or(entry->device);
    const QDateTime now = ledger.now();
    auto archiving = _archive(fileSystem(), device, path, entry->name, now, !loud);
    const QString target = co_await archiving;
    if (!self || self->generation != started)
        co_return;
    outcomes.archiveRetried(path, *entry, loud, target, now);
}

std::optional<DeviceRecord> EdiFolderWatcher::_watchedDevice(const QString &serial) const
{
    for (const DeviceRecord &device : watched)
        if (device.value(u"serial_id"_s).toString() == serial)
            return device;
    return std::nullopt;
}

int EdiFolderWatcher::failingFiles(const QString &serial) const
{
    const auto device = _watchedDevice(serial);
    return device ? ledger.failingFiles(rootOf(*device)) : 0;
}

std::optional<EdiNextAttempt> EdiFolderWatcher::nextAttempt(const QString &path) const
{
    return ledger.nextAttempt(path);
}

void EdiFolderWatcher::forgetRefusal(const QString &path)
{
    ledger.forgetRefusal(path);
}

void EdiFolderWatcher::removeDevice(const QString &serial)
{
    watched.removeIf([&serial](const DeviceRecord &device) { return device.value(u"serial_id"_s).toString() == serial; });
    notifications.unwatch(serial);
    outcomes.forgetDevice(serial);
    if (watched.isEmpty())
        tickTimer->stop();
}

void EdiFolderWatcher::disposeAll()
{
    ++generation;
    tickTimer->stop();
    notifications.clear();
    tally.drop();
    watched.clear();
    // A file being sent stays marked, so that a pass after a new init does not send it twice.
    ledger.clear();
}
