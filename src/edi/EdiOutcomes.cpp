#include "edi/EdiOutcomes.h"

#include "edi/EdiPaths.h"
#include "logging/DebugPrint.h"

#include <QPointer>

using namespace Qt::Literals::StringLiterals;
namespace fs = FileSystemOps;

EdiOutcomes::EdiOutcomes(EdiLedger &ledger, const EdiDeliveredRecords &records, EdiBatchTally &tally, Owner owner)
    : ledger(ledger), records(records), tally(tally), owner(std::move(owner))
{
}

void EdiOutcomes::noBakLine(const DeviceRecord &device, const QString &fileName)
{
    debugPrint(u"[Edi] no Bak folder configured for %1 — %2 stays in the EDI folder"_s.arg(
        device.value(u"raw_name"_s).toString(), fileName));
}

void EdiOutcomes::archiveFailedLine(const QString &fileName, const QString &bak, const QString &error)
{
    debugPrint(u"[Edi] could not archive %1 to %2: %3"_s.arg(fileName, bak, error));
}

void EdiOutcomes::_logMoveFailure(const EdiReadyFile &file, const QString &bak,
                                  const EdiBatchPipeline::Archived &archived)
{
    if (archived.unchanged && bak.isEmpty())
        noBakLine(file.device, file.name);
    else if (archived.unchanged && archived.outcome.target.isEmpty())
        archiveFailedLine(file.name, bak, archived.outcome.error);
}

void EdiOutcomes::deliveredAfterDisposal(const EdiReadyFile &file, const QString &bak, const QDateTime &at,
                                         const EdiBatchPipeline::Archived &archived,
                                         const EdiDeliveredRecords &records, EdiLedger *ledger)
{
    _logMoveFailure(file, bak, archived);
    const QString &archivedTo = archived.outcome.target;
    if (archived.unchanged && archivedTo.isEmpty()) {
        const fs::FileStatus status = archived.status.value_or(file.snapshot);
        records.remember(file.serial, file.path, status, at);
        // A watcher started again meanwhile read the store before this record existed.
        if (ledger)
            ledger->noteUnarchived(file.path, EdiLedger::Unarchived{file.device, file.serial, file.name, status, 1,
                                                                    at.addSecs(archiveRetryPeriod.count())});
    }
    debugPrint(u"[Edi] %1 (%2b) sent → %3"_s.arg(file.name, QString::number(file.size),
                                                 archivedTo.isEmpty() ? u"NOT archived — still in the EDI folder"_s
                                                                      : archivedTo));
}

void EdiOutcomes::delivered(const EdiReadyFile &file, const QString &bak, const QDateTime &at,
                            const EdiBatchPipeline::Archived &archived)
{
    const QPointer<EdiOutcomes> alive(this);
    _logMoveFailure(file, bak, archived);
    const QString &archivedTo = archived.outcome.target;

    if (ledger.noteDelivered(file.path) && owner.onResolved) {
        try {
            owner.onResolved(file.serial, file.path);
        } catch (...) {
            // The stored errors stay; nothing here depends on them.
        }
        if (!alive)
            return;
    }

    QString outcome;
    QString message;
    if (!archivedTo.isEmpty()) {
        outcome = archivedTo;
        message = u"sent"_s;
    } else if (!archived.unchanged) {
        outcome = u"NOT archived — it changed while it was being sent; it is sent again once it settles"_s;
        message = u"sent, changed since — it is sent again"_s;
    } else {
        // The move checked that the file was still the one sent, so when its status cannot be
        // read now (a share that dropped), the status the walk saw stands for it.
        const fs::FileStatus status = archived.status.value_or(file.snapshot);
        ledger.noteUnarchived(file.path, EdiLedger::Unarchived{file.device, file.serial, file.name, status, 1,
                                                               at.addSecs(archiveRetryPeriod.count())});
        records.remember(file.serial, file.path, status, at);
        outcome = u"NOT archived — still in the EDI folder; it will not be sent again, the move is retried every "_s
                  + EdiLedger::human(archiveRetryPeriod);
        message = u"sent, archive failed"_s;
    }
    debugPrint(u"[Edi] %1 (%2b) sent → %3"_s.arg(file.name, QString::number(file.size), outcome));
    _setLast(file.serial, EdiLastResult{file.name, at, true, message});
    if (alive) // a watcher of the last result may have let the watcher go
        tally.fileEnded(file.name, true, std::nullopt);
}

void EdiOutcomes::failed(const EdiReadyFile &file, const QString &reason, bool refused)
{
    const QPointer<EdiOutcomes> alive(this);
    _noteFailure(file.serial, file.path, file.name, ledger.noteFailure(file.path, file.name, reason, refused),
                 refused);
    if (alive) // the error's owner may have let the watcher go
        tally.fileEnded(file.name, false, lastResultsValue.value().value(file.serial).message);
}

void EdiOutcomes::tooLarge(const QString &serial, const QString &path, qint64 size, qint64 limit)
{
    const QString fileName = EdiPaths::lastComponent(path);
    _noteFailure(serial, path, fileName, ledger.noteTooLarge(path, fileName, size, limit), false);
}

void EdiOutcomes::archiveRetried(const QString &path, const EdiLedger::Unarchived &entry, bool loud,
                                 const QString &target, const QDateTime &now)
{
    if (target.isEmpty()) {
        if (!ledger.archiveTryFailed(path, now.addSecs(archiveRetryPeriod.count())))
            return; // forgotten meanwhile
        if (loud)
            debugPrint(u"[Edi] %1 is delivered but still not archived (try %2) — not sent again, next try in %3"_s.arg(
                entry.name, QString::number(entry.tries), EdiLedger::human(archiveRetryPeriod)));
        return;
    }
    const std::optional<QString> recordOf = ledger.archived(path);
    if (!recordOf)
        return; // forgotten meanwhile
    records.forget(*recordOf, path);
    debugPrint(u"[Edi] %1 archived on try %2 → %3"_s.arg(entry.name, QString::number(entry.tries), target));
    _setLast(entry.serial, EdiLastResult{entry.name, now, true, u"sent"_s});
}

void EdiOutcomes::forgetDevice(const QString &serial)
{
    if (!lastResultsValue.value().contains(serial))
        return;
    EdiLastResults next = lastResultsValue.value();
    next.remove(serial);
    lastResultsValue.set(std::move(next));
}

void EdiOutcomes::_noteFailure(const QString &serial, const QString &path, const QString &fileName,
                               const EdiLedger::Failure &failure, bool refused)
{
    const QPointer<EdiOutcomes> alive(this);
    _setLast(serial, EdiLastResult{fileName, failure.at, false, failure.reason});
    if (!alive)
        return;
    EdiError error;
    error.at = failure.at;
    error.serial = serial;
    if (const auto device = owner.watchedDevice(serial)) {
        const QVariant name = device->value(u"raw_name"_s);
        if (!name.isNull())
            error.deviceName = name.toString();
    }
    error.file = fileName;
    error.path = path;
    error.attempts = failure.attempts;
    error.refused = refused;
    error.message = failure.reason;
    if (owner.onError) {
        try {
            owner.onError(error);
        } catch (...) {
            // Storing it is the owner's business; the pass goes on.
        }
    }
}

void EdiOutcomes::_setLast(const QString &serial, const EdiLastResult &result)
{
    EdiLastResults next = lastResultsValue.value();
    next.insert(serial, result);
    lastResultsValue.set(std::move(next));
}
