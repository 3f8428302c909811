#pragma once

#include "common/PendingResult.h"
#include "common/Records.h"
#include "edi/EdiArchiver.h"
#include "edi/EdiBatchPipeline.h"
#include "edi/EdiDeliveredRecords.h"
#include "edi/EdiLedger.h"
#include "edi/EdiOutcomes.h"
#include "edi/EdiResults.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

// Sends the files of one EDI batch to the service, one at a time and in path order, and applies
// what became of each (through EdiOutcomes) in the same order. The reads and the moves into the
// Bak folder run beside the sends (EdiBatchPipeline). It also counts the files handed to the
// service whose answer is not applied yet, so that the process can wait for them before it ends.
class EdiBatchSender : public QObject // a QObject so that the ends of a batch can tell that it has gone
{
public:
    static constexpr qint64 maxFileSize = 32 * 1024 * 1024; // larger files are not read

    using Send = std::function<QCoro::Task<EdiSendResult>(const DeviceRecord &device, const QString &fileName,
                                                          const QByteArray &bytes)>;

    // What the sender needs of the watcher, read when used: its send slot, the generation it
    // raises when it is disposed, and whether the process is about to end.
    struct Owner
    {
        const Send &send;
        const quint64 &generation;
        const bool &stopping;
    };

    EdiBatchSender(EdiLedger &ledger, EdiOutcomes &outcomes, const EdiDeliveredRecords &records, Owner owner);

    // Sends the files in the given order. Paced (paceEach above zero), each file is read when it
    // is due and archived before the pause; unpaced, the next files are read ahead. Ends once the
    // files the service accepted are moved, also when the batch is cut short.
    QCoro::Task<void> ship(QList<EdiReadyFile> ready, std::shared_ptr<EdiArchiver::SafeTargets> safeTargets,
                           std::chrono::milliseconds paceEach);

    // Files handed to the service whose answer is not applied yet.
    int unsettled() const { return sendsUnsettled; }
    // True once unsettled() is 0, false when `limit` passes first.
    QCoro::Task<bool> settled(std::chrono::milliseconds limit);

private:
    // A file's end in its batch, in the files' order: accepted and moved (or not), or failed.
    static void _delivered(QPointer<EdiBatchSender> self, quint64 started, const EdiReadyFile &file, const QString &bak,
                           const QDateTime &at, const EdiBatchPipeline::Archived &archived,
                           const EdiDeliveredRecords &deliveredRecords);
    static void _failed(QPointer<EdiBatchSender> self, quint64 started, const EdiReadyFile &file, const QString &reason,
                        bool refused);
    // One file handed to the service has its answer applied.
    static void _sendSettled(QPointer<EdiBatchSender> self);
    static void _unmark(QPointer<EdiBatchSender> self, const QString &path);

    EdiLedger &ledger;
    EdiOutcomes &outcomes;
    const EdiDeliveredRecords &records;
    Owner owner;
    int sendsUnsettled = 0;                 // handed to the service, answer not applied yet
    QList<PendingResult<bool>> quitWaiters; // settled when sendsUnsettled reaches 0
};
