#include "edi/EdiFolderPass.h"

#include "edi/EdiFolderWalk.h"
#include "edi/EdiPaths.h"
#include "logging/DebugPrint.h"
#include "platform/OffLoop.h"
#include "platform/Seam.h"
#include "store/DeviceFields.h"

#include <QPointer>
#include <QScopeGuard>

#include <algorithm>
#include <utility>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
namespace fs = FileSystemOps;

namespace {
using EdiPaths::bakOf;
using EdiPaths::isWithin;
using EdiPaths::lastComponent;
using EdiPaths::rootOf;

const fs::FileSystem *fileSystem()
{
    return &Seam<fs::FileSystem>::get();
}

} // namespace

EdiFolderPass::EdiFolderPass(EdiLedger &ledger, const EdiDeliveredRecords &records, EdiBatchTally &tally,
                             EdiOutcomes &outcomes, EdiBatchSender &sender, Owner owner)
    : ledger(ledger), records(records), tally(tally), outcomes(outcomes), sender(sender), owner(std::move(owner))
{
}

QCoro::Task<void> EdiFolderPass::run()
{
    QPointer<EdiFolderPass> self(this);
    const quint64 started = owner.generation;
    auto gone = [&self, started] { return !self || self->owner.generation != started; };
    if (owner.stopping)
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
    const QList<DeviceRecord> devices = owner.watched;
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
        if (opened && owner.onBatchStart) {
            const auto start = owner.onBatchStart; // its closure must outlive the watcher's slot
            try {
                co_await start();
            } catch (...) {
                // The popup not coming up does not hold the files back.
            }
            if (gone())
                co_return;
        }
        const std::chrono::milliseconds paceNow = tally.total() > pacingLimit ? 0ms : pace;
        auto shipping = sender.ship(std::move(ready), safeTargets, paceNow);
        co_await shipping;
        if (gone())
            co_return;
    }

    if (!settling)
        tally.close();
}

QCoro::Task<void> EdiFolderPass::_sweepLeftovers()
{
    QStringList baks;
    for (const DeviceRecord &device : owner.watched) {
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

QCoro::Task<bool> EdiFolderPass::_scanDevice(DeviceRecord device, QSet<QString> &seen, QStringList &unlisted,
                                             QList<EdiReadyFile> &ready)
{
    QPointer<EdiFolderPass> self(this);
    const quint64 started = owner.generation;
    auto gone = [&self, started] { return !self || self->owner.generation != started; };
    const QString serial = DeviceFields::serialId(device);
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
        if (status->size > EdiBatchSender::maxFileSize) {
            outcomes.tooLarge(serial, path, status->size, EdiBatchSender::maxFileSize);
            continue;
        }
        if (owner.isConnected && owner.isConnected())
            ready.append(EdiReadyFile{device, serial, path, lastComponent(path), status->size, *status});
        else if (ledger.noteWaiting(path))
            debugPrint(u"[Edi] %1 is ready but the server is not connected — waiting"_s.arg(lastComponent(path)));
    }
    co_return settling;
}

void EdiFolderPass::_forgetUnseen(const QSet<QString> &seen, const QStringList &unlisted)
{
    // A device no longer watched was not walked, and keeps its records for when it is watched again.
    const auto walked = [this](const QString &serial, const QString &path) {
        const auto device = owner.watchedDevice(serial);
        return device && isWithin(path, rootOf(*device));
    };
    for (const auto &[serial, path] : ledger.forgetUnseen(seen, unlisted, walked))
        records.forget(serial, path);
}

QCoro::Task<QString> EdiFolderPass::_archive(const fs::FileSystem *fileSystemNow, DeviceRecord device, QString file,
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

QCoro::Task<void> EdiFolderPass::_retryArchive(QString path)
{
    QPointer<EdiFolderPass> self(this);
    const quint64 started = owner.generation;
    const std::optional<EdiLedger::Unarchived> entry = ledger.startArchiveTry(path);
    if (!entry)
        co_return;
    const int tries = entry->tries;
    const bool loud = tries <= 3 || tries % 20 == 0;
    // A Bak folder configured since the delivery counts: the watched record is the current one.
    const DeviceRecord device = owner.watchedDevice(entry->serial).value_or(entry->device);
    const QDateTime now = ledger.now();
    auto archiving = _archive(fileSystem(), device, path, entry->name, now, !loud);
    const QString target = co_await archiving;
    if (!self || self->owner.generation != started)
        co_return;
    outcomes.archiveRetried(path, *entry, loud, target, now);
}
