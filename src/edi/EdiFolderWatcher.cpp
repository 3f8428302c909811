#include "edi/EdiFolderWatcher.h"

#include "logging/DebugPrint.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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
    return QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(setting.trimmed())).absoluteFilePath());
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

bool isSkippedFolder(const QString &name)
{
    if (name.isEmpty())
        return true;
    const QChar first = name.front();
    if (first == u'.' || first == u'#' || first == u'$' || first == u'@')
        return true;
    return name.compare(u"system volume information"_s, Qt::CaseInsensitive) == 0
           || name.compare(u"lost+found"_s, Qt::CaseInsensitive) == 0;
}

QHash<QString, quint64> listingOf(const QString &folder)
{
    QHash<QString, quint64> listing;
    QList<fs::FolderEntry> entries;
    if (fs::listFolder(folder, &entries, nullptr, fs::ListIdentity)) {
        listing.reserve(entries.size());
        for (const fs::FolderEntry &entry : std::as_const(entries))
            listing.insert(entry.name, entry.identity);
    }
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

// Copies `file` into `targetFolder` under a free name and deletes the source, for a move the file
// system cannot do by renaming (another volume). The copy is written under a hidden name, flushed
// to disk, and only then given its archive name, so the archive never shows a partial file; the
// source is deleted only after that. If the source cannot be deleted the copy is removed again,
// so the file is never in both folders for longer than that one step.
QString copyIntoBak(const QString &file, const QString &targetFolder, const QString &name, const QDateTime &now,
                    QString *error)
{
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly)) {
        *error = source.errorString();
        return {};
    }
    const QString partial = joinPath(targetFolder, u"."_s + name + u".partial"_s);
    QFile copy(partial);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = copy.errorString();
        return {};
    }
    auto discard = [&copy, &partial](const QString &why, QString *error) {
        *error = why;
        copy.close();
        QFile::remove(partial);
        return QString();
    };
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(64 * 1024);
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError)
            return discard(source.errorString(), error);
        if (copy.write(chunk) != chunk.size())
            return discard(copy.errorString(), error);
    }
    if (source.error() != QFileDevice::NoError)
        return discard(source.errorString(), error);
    if (copy.size() != source.size())
        return discard(u"the copy came out shorter than the file"_s, error);
    copy.setFileTime(source.fileTime(QFileDevice::FileModificationTime), QFileDevice::FileModificationTime);
    QString syncError;
    if (!fs::syncFile(copy, &syncError))
        return discard(syncError, error);
    copy.close();
    source.close();

    QString target;
    for (int round = 0; round < 5 && target.isEmpty(); ++round) {
        const QString candidate = EdiFolderWatcher::archiveTarget(targetFolder, name, fs::entryExists, now);
        QString renameError;
        switch (fs::renameNoReplace(partial, candidate, &renameError)) {
        case fs::RenameOutcome::Renamed: target = candidate; break;
        case fs::RenameOutcome::TargetExists: break; // taken since we looked: pick again
        default: return discard(renameError, error);
        }
    }
    if (target.isEmpty())
        return discard(u"no free name in the Bak folder"_s, error);
    fs::syncFolder(targetFolder);

    QFile original(file);
    if (!original.remove()) {
        *error = u"copied, but the file could not be deleted from the EDI folder: "_s + original.errorString();
        QFile::remove(target);
        return {};
    }
    return target;
}

// Moves `file` into `targetFolder` under a free name: a rename where the file system allows it,
// a copy otherwise. Never replaces an existing entry.
QString moveIntoBak(const QString &file, const QString &targetFolder, const QString &name, const QDateTime &now,
                    QString *error)
{
    for (int round = 0; round < 5; ++round) {
        const QString target = EdiFolderWatcher::archiveTarget(targetFolder, name, fs::entryExists, now);
        switch (fs::renameNoReplace(file, target, error)) {
        case fs::RenameOutcome::Renamed: return target;
        case fs::RenameOutcome::TargetExists: continue; // taken since we looked: pick again
        case fs::RenameOutcome::OtherVolume:
        case fs::RenameOutcome::Failed: return copyIntoBak(file, targetFolder, name, now, error);
        }
    }
    *error = u"no free name in the Bak folder"_s;
    return {};
}
} // namespace

EdiFolderWatcher::EdiFolderWatcher(QObject *parent)
    : QObject(parent), clock([] { return QDateTime::currentDateTime(); }), tickTimer(new QTimer(this)),
      progressValue(std::nullopt)
{
    tickTimer->setInterval(tickPeriod);
    connect(tickTimer, &QTimer::timeout, this, &EdiFolderWatcher::_tick);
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
    const QString plain = joinPath(folder, name);
    if (!exists(plain))
        return plain;
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot);
    const QDate date = at.date();
    const QTime time = at.time();
    auto two = [](int value) { return QString::number(value).rightJustified(2, u'0'); };
    const QString stamp = QString::number(date.year()) + two(date.month()) + two(date.day()) + u'-'
                          + two(time.hour()) + two(time.minute()) + two(time.second());
    QString candidate = joinPath(folder, base + u'.' + stamp + extension);
    for (int n = 1; exists(candidate); ++n)
        candidate = joinPath(folder, base + u'.' + stamp + u'-' + QString::number(n) + extension);
    return candidate;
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
    tickTimer->start();
    _tick();
}

void EdiFolderWatcher::_watchFolder(const QString &serial, const QString &root)
{
    if (!QFileInfo(root).isDir())
        return; // a folder that is not there cannot be watched; passes simply find nothing in it
    auto watch = std::make_shared<FolderWatch>();
    watch->root = root;
    if (!watch->watcher.addPath(root))
        return;
    watch->listing = listingOf(root);
    watch->settle.setSingleShot(true);
    watch->settle.setInterval(notificationBurst);
    FolderWatch *raw = watch.get();
    connect(&watch->watcher, &QFileSystemWatcher::directoryChanged, this, [raw] {
        if (!raw->settle.isActive())
            raw->settle.start();
    });
    connect(&watch->settle, &QTimer::timeout, this, [this, raw] { _folderChanged(raw); });
    folderWatches.insert(serial, std::move(watch));
}

void EdiFolderWatcher::_folderChanged(FolderWatch *watch)
{
    QHash<QString, quint64> current = listingOf(watch->root);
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
    const QString root = watch->root; // forgetRefusal does not touch the watches, but stay on the safe side
    for (const QString &name : std::as_const(touched))
        forgetRefusal(joinPath(root, name));
}

void EdiFolderWatcher::_tick()
{
    if (!passIsRunning)
        refresh(); // runs on by itself; a failed pass is simply over
}

QCoro::Task<void> EdiFolderWatcher::refresh()
{
    auto link = std::make_shared<QCoro::Task<void>>(_chainedPass(chainTail));
    chainTail = link;
    co_await *link;
}

QCoro::Task<void> EdiFolderWatcher::_chainedPass(std::shared_ptr<QCoro::Task<void>> previous)
{
    QPointer<EdiFolderWatcher> self(this);
    if (previous) {
        try {
            co_await *previous;
        } catch (...) {
            // That pass's error went to its own caller.
        }
        previous.reset(); // finished links must not pile up behind the chain
        if (!self)
            co_return;
    }
    co_await self->_pass();
}

QCoro::Task<void> EdiFolderWatcher::retryNow(const QString &serial)
{
    if (const auto device = _watchedDevice(serial)) {
        const QString root = rootOf(*device);
        const QStringList failing = failureCounts.keys();
        for (const QString &path : failing) {
            if (isWithin(path, root)) {
                failureCounts.remove(path);
                refusalCounts.remove(path);
                nextAttempts.remove(path);
            }
        }
    }
    co_await refresh();
}

QCoro::Task<void> EdiFolderWatcher::_pass()
{
    QPointer<EdiFolderWatcher> self(this);
    const quint64 started = generation;
    auto gone = [&self, started] { return !self || self->generation != started; };
    passIsRunning = true;
    const auto clearRunning = qScopeGuard([self] {
        if (self)
            self->passIsRunning = false;
    });

    QSet<QString> seen;
    seen.reserve(lastSeenCount);
    QList<_Ready> ready;
    bool settling = false;
    const QList<DeviceRecord> devices = watched;
    for (const DeviceRecord &device : devices)
        settling = _scanDevice(device, seen, ready) || settling;
    _forgetUnseen(seen);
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
        for (const _Ready &file : std::as_const(ready)) {
            QElapsedTimer noted;
            noted.start();
            const bool ok = co_await self->_ship(file);
            if (gone())
                co_return;
            ++(ok ? batch->ok : batch->failed);
            std::optional<QString> message;
            if (!ok)
                message = lastResultsValue.value().value(file.serial).message;
            _publishBatch(false, file.name, ok, message);
            const auto rest = paceNow - std::chrono::milliseconds(noted.elapsed());
            if (rest > 0ms) {
                co_await preciseSleep(rest);
                if (gone())
                    co_return;
            }
        }
    }

    if (batch && !settling) {
        _publishBatch(true);
        batch.reset();
    }
}

bool EdiFolderWatcher::_scanDevice(const DeviceRecord &device, QSet<QString> &seen, QList<_Ready> &ready)
{
    const QString serial = device.value(u"serial_id"_s).toString();
    const QString root = rootOf(device);
    // A Bak folder inside the EDI folder is left out: the files in it were sent already.
    const QString bak = bakOf(device);

    // Each file's status comes with the listing of its folder: the walk repeats every few seconds
    // over folders that may hold thousands of files.
    QList<std::pair<QString, std::optional<fs::FileStatus>>> files;
    QStringList stack{root};
    QList<fs::FolderEntry> entries;
    while (!stack.isEmpty()) {
        const QString folder = stack.takeLast();
        if (!fs::listFolder(folder, &entries, nullptr, fs::ListFileStatus))
            continue;
        for (const fs::FolderEntry &entry : std::as_const(entries)) {
            if (entry.kind == fs::EntryKind::Folder) {
                if (isSkippedFolder(entry.name))
                    continue;
                QString sub = joinPath(folder, entry.name);
                if (sub != bak)
                    stack.append(std::move(sub));
            } else if (entry.kind == fs::EntryKind::File && isXmlName(entry.name)) {
                files.append({joinPath(folder, entry.name), entry.status});
            }
        }
    }

    const QDateTime now = clock();
    bool settling = false;
    for (const auto &[path, status] : std::as_const(files)) {
        seen.insert(path);
        if (inFlight.contains(path) || !status)
            continue;

        const auto pending = unarchived.find(path);
        if (pending != unarchived.end()) {
            if (pending->snapshot == *status) {
                if (pending->nextTry <= now)
                    _retryArchive(path, *pending);
                continue;
            }
            // Changed after it was delivered: a new document.
            unarchived.erase(pending);
            snapshots.remove(path);
        }

        const auto known = snapshots.constFind(path);
        if (known == snapshots.cend() || *known != *status) {
            const bool hadSnapshot = known != snapshots.cend();
            if (hadSnapshot)
                forgetRefusal(path); // a changed file is a new file
            snapshots.insert(path, *status);
            settling = true;
            continue;
        }
        if (refusalCounts.value(path) > maxRefusals - 1)
            continue; // exhausted
        const auto next = nextAttempts.constFind(path);
        if (next != nextAttempts.cend() && *next > now)
            continue;
        if (isConnected && isConnected()) {
            ready.append(_Ready{device, serial, path, lastComponent(path), status->size, *status});
        } else if (!waitingNotices.contains(path)) {
            waitingNotices.insert(path);
            debugPrint(u"[Edi] %1 is ready but the server is not connected — waiting"_s.arg(lastComponent(path)));
        }
    }
    return settling;
}

void EdiFolderWatcher::_forgetUnseen(const QSet<QString> &seen)
{
    auto unseen = [&seen](const auto &entry) { return !seen.contains(entry.key()); };
    snapshots.removeIf(unseen);
    nextAttempts.removeIf(unseen);
    failureCounts.removeIf(unseen);
    refusalCounts.removeIf(unseen);
    unarchived.removeIf(unseen);
    waitingNotices.removeIf([&seen](const QString &path) { return !seen.contains(path); });
}

QCoro::Task<bool> EdiFolderWatcher::_ship(_Ready file)
{
    QPointer<EdiFolderWatcher> self(this);
    const quint64 started = generation;
    inFlight.insert(file.path);
    const auto unmark = qScopeGuard([self, path = file.path] {
        if (self)
            self->inFlight.remove(path);
    });

    QByteArray bytes;
    QString readError;
    {
        QFile source(file.path);
        if (!source.open(QIODevice::ReadOnly)) {
            readError = source.errorString();
        } else {
            bytes = source.readAll();
            if (source.error() != QFileDevice::NoError)
                readError = source.errorString();
        }
    }
    // The pass found the file settled by its status. A write that slipped in since may have torn
    // what was read.
    if (readError.isEmpty() && fs::fileStatus(file.path) != file.snapshot)
        readError = u"it changed while it was being read"_s;
    if (!readError.isEmpty()) {
        _noteFailure(file.serial, file.path, file.name, u"could not read it: "_s + readError);
        co_return false;
    }

    EdiSendResult result{false, false, u"not sent"_s};
    if (send) {
        const auto deliver = send; // its closure must outlive this watcher's slot
        try {
            result = co_await deliver(file.device, file.name, bytes);
        } catch (...) {
            result = EdiSendResult{false, false, exceptionText(std::current_exception())};
        }
    }
    const bool stillHere = self && self->generation == started;

    if (!result.ok) {
        if (stillHere)
            _noteFailure(file.serial, file.path, file.name, result.message, result.refused);
        co_return false;
    }

    // The service has the file. Only the bytes it got may go to the Bak folder: a file that
    // changed meanwhile stays and is sent again once it settles.
    const QDateTime now = stillHere ? clock() : QDateTime::currentDateTime();
    const bool unchanged = fs::fileStatus(file.path) == file.snapshot;
    const QString archivedTo = unchanged ? _archive(file.device, file.path, file.name, now) : QString();

    if (!stillHere) {
        // The watcher was disposed while the service answered; the move above is all that is left to do.
        debugPrint(u"[Edi] %1 (%2b) sent → %3"_s.arg(file.name, QString::number(file.size),
                                                     archivedTo.isEmpty() ? u"NOT archived — still in the EDI folder"_s
                                                                          : archivedTo));
        co_return true;
    }

    nextAttempts.remove(file.path);
    failureCounts.remove(file.path);
    refusalCounts.remove(file.path);
    snapshots.remove(file.path);
    if (reported.remove(file.path) && onResolved) {
        try {
            onResolved(file.serial, file.path);
        } catch (...) {
            // The stored errors stay; nothing here depends on them.
        }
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
        if (const auto status = fs::fileStatus(file.path))
            unarchived.insert(file.path, _Unarchived{file.device, file.serial, file.name, *status, 1,
                                                     now.addSecs(archiveRetryPeriod.count())});
        outcome = u"NOT archived — still in the EDI folder; it will not be sent again, the move is retried every "_s
                  + _human(archiveRetryPeriod);
        message = u"sent, archive failed"_s;
    }
    debugPrint(u"[Edi] %1 (%2b) sent → %3"_s.arg(file.name, QString::number(file.size), outcome));
    _setLast(file.serial, EdiLastResult{file.name, now, true, message});
    co_return true;
}

QString EdiFolderWatcher::_archive(const DeviceRecord &device, const QString &file, const QString &fileName,
                                   const QDateTime &now, bool quiet)
{
    const QString bak = bakOf(device);
    if (bak.isEmpty()) {
        if (!quiet)
            debugPrint(u"[Edi] no Bak folder configured for %1 — %2 stays in the EDI folder"_s.arg(
                device.value(u"raw_name"_s).toString(), fileName));
        return {};
    }
    const QString root = rootOf(device);
    const QString relative = QDir(root).relativeFilePath(QFileInfo(file).path());
    const QString targetFolder = QDir::cleanPath(bak + u'/' + relative);

    QString error;
    QString target;
    // A target the walk would visit again means sending the file again, and again.
    if (isWithinOrEqual(targetFolder, root) && (bak == root || !isWithin(bak, root)))
        error = u"the Bak folder lies where the EDI folder is watched"_s;
    else if (!QDir().mkpath(targetFolder))
        error = u"could not create "_s + targetFolder;
    else
        target = moveIntoBak(file, targetFolder, fileName, now, &error);
    if (target.isEmpty() && !quiet)
        debugPrint(u"[Edi] could not archive %1 to %2: %3"_s.arg(fileName, bak, error));
    return target;
}

void EdiFolderWatcher::_retryArchive(const QString &path, _Unarchived &entry)
{
    const int tries = ++entry.tries;
    const bool loud = tries <= 3 || tries % 20 == 0;
    // A Bak folder configured since the delivery counts: the watched record is the current one.
    const DeviceRecord device = _watchedDevice(entry.serial).value_or(entry.device);
    const QDateTime now = clock();
    const QString target = _archive(device, path, entry.name, now, !loud);
    if (target.isEmpty()) {
        entry.nextTry = now.addSecs(archiveRetryPeriod.count());
        if (loud)
            debugPrint(u"[Edi] %1 is delivered but still not archived (try %2) — not sent again, next try in %3"_s.arg(
                entry.name, QString::number(tries), _human(archiveRetryPeriod)));
        return;
    }
    const QString serial = entry.serial;
    const QString name = entry.name;
    unarchived.remove(path); // `entry` is gone from here on
    snapshots.remove(path);
    debugPrint(u"[Edi] %1 archived on try %2 → %3"_s.arg(name, QString::number(tries), target));
    _setLast(serial, EdiLastResult{name, now, true, u"sent"_s});
}

void EdiFolderWatcher::_noteFailure(const QString &serial, const QString &path, const QString &fileName,
                                    const QString &reason, bool refused)
{
    const QDateTime now = clock();
    const int attempts = ++failureCounts[path];
    reported.insert(path);
    int refusals = 0;
    if (refused) {
        refusals = ++refusalCounts[path];
        if (refusals < maxRefusals) {
            const auto delay = refusalDelay(refusals);
            nextAttempts.insert(path, now.addMSecs(delay.count()));
            debugPrint(u"[Edi] %1 REFUSED by the server (attempt %2 of %3, next in %4): %5"_s.arg(
                fileName, QString::number(refusals), QString::number(maxRefusals), _human(delay), reason));
        } else {
            nextAttempts.remove(path);
            debugPrint(u"[Edi] %1 REFUSED by the server (%2 of %2 attempts — not sent again by itself; replace or "
                       u"edit it, or restart, to send it again): %3"_s.arg(fileName, QString::number(refusals), reason));
        }
    } else {
        nextAttempts.insert(path, now.addSecs(retryDelay.count()));
        if (attempts <= 3 || attempts % 20 == 0)
            debugPrint(u"[Edi] %1 NOT sent (attempt %2, retry in %3s): %4"_s.arg(
                fileName, QString::number(attempts), QString::number(retryDelay.count()), reason));
    }
    _setLast(serial, EdiLastResult{fileName, now, false, reason});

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
    error.attempts = refused ? refusals : attempts;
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

bool EdiFolderWatcher::_isQuietRetry(const QString &path) const
{
    return failureCounts.value(path) > 0 && refusalCounts.value(path) == 0;
}

std::optional<DeviceRecord> EdiFolderWatcher::_watchedDevice(const QString &serial) const
{
    for (const DeviceRecord &device : watched)
        if (device.value(u"serial_id"_s).toString() == serial)
            return device;
    return std::nullopt;
}

void EdiFolderWatcher::_forgetFailure(const QString &path)
{
    failureCounts.remove(path);
    refusalCounts.remove(path);
    nextAttempts.remove(path);
}

int EdiFolderWatcher::failingFiles(const QString &serial) const
{
    const auto device = _watchedDevice(serial);
    if (!device)
        return 0;
    const QString root = rootOf(*device);
    int count = 0;
    for (auto it = failureCounts.cbegin(); it != failureCounts.cend(); ++it)
        if (isWithin(it.key(), root))
            ++count;
    return count;
}

std::optional<EdiNextAttempt> EdiFolderWatcher::nextAttempt(const QString &path) const
{
    if (!_isFailing(path))
        return std::nullopt;
    if (refusalCounts.value(path) >= maxRefusals)
        return EdiNextAttempt{std::nullopt, true};
    const auto next = nextAttempts.constFind(path);
    return EdiNextAttempt{next != nextAttempts.cend() ? std::optional<QDateTime>(*next) : std::nullopt, false};
}

void EdiFolderWatcher::forgetRefusal(const QString &path)
{
    QStringList replaced;
    for (auto it = failureCounts.cbegin(); it != failureCounts.cend(); ++it)
        if (isWithinOrEqual(it.key(), path))
            replaced.append(it.key());
    replaced.sort();
    for (const QString &failing : std::as_const(replaced)) {
        debugPrint(u"[Edi] %1 was replaced since it failed — sending it as a new file"_s.arg(lastComponent(failing)));
        _forgetFailure(failing);
        snapshots.remove(failing);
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
    snapshots.clear();
    nextAttempts.clear();
    failureCounts.clear();
    refusalCounts.clear();
    reported.clear();
    waitingNotices.clear();
    unarchived.clear();
}
