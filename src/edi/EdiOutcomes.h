#pragma once

#include "common/Observable.h"
#include "common/Records.h"
#include "edi/EdiBatchPipeline.h"
#include "edi/EdiBatchTally.h"
#include "edi/EdiDeliveredRecords.h"
#include "edi/EdiLedger.h"
#include "edi/EdiResults.h"
#include "platform/FileSystemOps.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// A file a pass of the EDI watcher found due, with what the pass saw of it.
struct EdiReadyFile
{
    DeviceRecord device;
    QString serial;
    QString path;
    QString name;
    qint64 size = 0;
    FileSystemOps::FileStatus snapshot; // the file is sent only while it still matches
};

// What became of each file the EDI watcher handled, applied on the event loop in the files'
// order: the log line, the ledger's record, the device's last result, the batch's counts, and
// the error or the resolution the owner is told of. The owner's callbacks may end the watcher
// (and with it this object); nothing is touched after one of them has.
class EdiOutcomes : public QObject // a QObject only so that a QPointer can tell that it has gone
{
public:
    static constexpr std::chrono::seconds archiveRetryPeriod{60}; // for delivered, unarchived files

    // What the outcomes need of the watcher: its callback slots (read when called, so the owner
    // may fill them at any time) and its watched devices.
    struct Owner
    {
        const std::function<void(const EdiError &error)> &onError;
        const std::function<void(const QString &serial, const QString &path)> &onResolved;
        std::function<std::optional<DeviceRecord>(const QString &serial)> watchedDevice;
    };

    EdiOutcomes(EdiLedger &ledger, const EdiDeliveredRecords &records, EdiBatchTally &tally, Owner owner);

    // The service accepted the file at `at`, and the batch tried to move it into `bak`.
    void delivered(const EdiReadyFile &file, const QString &bak, const QDateTime &at,
                   const EdiBatchPipeline::Archived &archived);
    // The same, for a watcher disposed while the service answered: the record that the file was
    // delivered is all that is left to keep (in `ledger` too, when a watcher runs again).
    static void deliveredAfterDisposal(const EdiReadyFile &file, const QString &bak, const QDateTime &at,
                                       const EdiBatchPipeline::Archived &archived, const EdiDeliveredRecords &records,
                                       EdiLedger *ledger);
    // The file was not read or not accepted.
    void failed(const EdiReadyFile &file, const QString &reason, bool refused);
    // A due file larger than `limit`: not read, one error, it waits for a change.
    void tooLarge(const QString &serial, const QString &path, qint64 size, qint64 limit);
    // A later move of a delivered file was tried at `now`; `target` is empty when it failed again.
    void archiveRetried(const QString &path, const EdiLedger::Unarchived &entry, bool loud, const QString &target,
                        const QDateTime &now);

    // serial_id -> last outcome, replaced as a whole on every change.
    const Observable<EdiLastResults> &lastResults() const { return lastResultsValue; }
    void forgetDevice(const QString &serial);

    // The lines of a move that did not happen.
    static void noBakLine(const DeviceRecord &device, const QString &fileName);
    static void archiveFailedLine(const QString &fileName, const QString &bak, const QString &error);

private:
    void _noteFailure(const QString &serial, const QString &path, const QString &fileName,
                      const EdiLedger::Failure &failure, bool refused);
    void _setLast(const QString &serial, const EdiLastResult &result);
    static void _logMoveFailure(const EdiReadyFile &file, const QString &bak, const EdiBatchPipeline::Archived &archived);

    EdiLedger &ledger;
    const EdiDeliveredRecords &records;
    EdiBatchTally &tally;
    Owner owner;
    Observable<EdiLastResults> lastResultsValue;
};
