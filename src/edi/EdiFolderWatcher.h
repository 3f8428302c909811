#pragma once

#include "common/Observable.h"
#include "common/PassQueue.h"
#include "common/Records.h"
#include "edi/EdiBatchSender.h"
#include "edi/EdiBatchTally.h"
#include "edi/EdiDeliveredRecords.h"
#include "edi/EdiFolderNotifications.h"
#include "edi/EdiFolderPass.h"
#include "edi/EdiLedger.h"
#include "edi/EdiOutcomes.h"
#include "edi/EdiResults.h"
#include "store/DatabaseService.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Forwards the XML files that shops drop into their EDI folders. Every tick it walks the folder of
// each watched EDI device, waits until a file's size and time stamps stay the same from one pass
// to the next, hands it to `send` and, once the service has accepted it, moves it into the
// device's Bak folder under a name that never replaces an older copy (EdiArchiver). A file leaves
// the EDI folder in no other way.
//
// Refused files back off from one minute, doubling, and stop after twelve refusals until they
// change; files that could not be delivered are retried every minute for as long as they stay.
// Files larger than maxFileSize are not read: they get one error and stay until they change.
// This state lives in memory, one record per path (EdiLedger). Only what must outlive the process
// is kept in the store (when the watcher has one, EdiDeliveredRecords): the files the service
// accepted that could not be moved to the Bak folder, so that a restart does not send them again
// while they are unchanged. What became of each file is applied by EdiOutcomes: every failure
// goes to `onError`; the first success after a reported failure goes to `onResolved`. Folder
// change notifications (EdiFolderNotifications) only clear failure state.
//
// The watcher itself starts and stops the passes; a pass (EdiFolderPass) walks the folders and
// asks the ledger what to do with each file, and EdiBatchSender sends the batch.
//
// The folder walks, file reads and archive moves run off the event loop (an EDI folder is often
// on a network share that may stop answering); their results are applied on the loop one after
// another, in the order the pass asks for them. Passes never overlap: ticks are skipped while one
// runs and refresh() queues behind the running one. Within a pass files are sent one at a time,
// in path order; in a large (unpaced) batch the next files are read, and the accepted ones moved,
// while a send is on its way, and each file's outcome is still applied in path order.
class EdiFolderWatcher : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds tickPeriod{3000};
    static constexpr std::chrono::seconds retryDelay = EdiLedger::retryDelay; // after a failed delivery
    static constexpr std::chrono::seconds archiveRetryPeriod = EdiOutcomes::archiveRetryPeriod;
    static constexpr std::chrono::milliseconds pacePerFile = EdiFolderPass::pacePerFile;
    static constexpr int pacingLimit = EdiFolderPass::pacingLimit;
    static constexpr int maxRefusals = EdiLedger::maxRefusals;
    static constexpr qint64 maxFileSize = EdiBatchSender::maxFileSize; // larger files are not sent

    // Without a store, delivered files that could not be archived are known for this run only.
    explicit EdiFolderWatcher(QObject *parent = nullptr);
    explicit EdiFolderWatcher(const DatabaseService &store, QObject *parent = nullptr);
    ~EdiFolderWatcher() override;

    // Callback slots, filled by the owner before init(). An empty slot drops the event; with no
    // `send` nothing is delivered, with no `isConnected` the server counts as not connected.
    //
    // Hands one file to the service. The watcher calls a copy of the slot, so the closure lives
    // as long as the returned task, even past the watcher; what the closure points to (the server
    // link) must too. A throw counts as "not delivered".
    EdiBatchSender::Send send;
    std::function<bool()> isConnected;
    // Awaited before the first file of a new batch is sent; a throw is ignored.
    std::function<QCoro::Task<void>()> onBatchStart;
    // A throw from these two is ignored.
    std::function<void(const EdiError &error)> onError;
    std::function<void(const QString &serial, const QString &path)> onResolved;

    // (Re)starts watching those of the devices that watches() accepts, in the given order.
    // Failure counts and snapshots survive; the next pass forgets files it no longer sees.
    void init(const QList<DeviceRecord> &devices);
    // Queues a pass behind the running one (or runs one now). A pass's error reaches only the
    // caller whose refresh started it; later passes run all the same.
    QCoro::Task<void> refresh();
    // Clears the failure state of the device's failing files and runs a pass, which sends the
    // stable ones at once.
    QCoro::Task<void> retryNow(const QString &serial);
    // Failing paths within the device's folder (0 when it is not watched).
    int failingFiles(const QString &serial) const;
    // Absent when the path is not failing.
    std::optional<EdiNextAttempt> nextAttempt(const QString &path) const;
    // Forgets the failure state of the path and of every path under it: the file was replaced.
    void forgetRefusal(const QString &path);
    void removeDevice(const QString &serial);
    // Stops watching and forgets all state; the open batch is dropped without being published.
    // A send in progress is still archived when the service accepts it.
    void disposeAll();
    // The step before the process ends: sends no further file and returns once every file already
    // handed to the service has its answer applied (an accepted file moved to the Bak folder, or
    // remembered as delivered), or when `limit` has passed. True when nothing was left waiting.
    // The watcher stays stopped: no pass runs after this has been called.
    QCoro::Task<bool> settleBeforeQuit(std::chrono::milliseconds limit);
    // Files handed to the service whose answer is not applied yet.
    int unsettledSends() const { return sender.unsettled(); }

    const Observable<EdiLastResults> &lastResults() const { return outcomes.lastResults(); }
    const Observable<std::optional<EdiBatchProgress>> &progress() const { return tally.progress(); }

    // The owner's idle test for the update service combines these two.
    bool passRunning() const { return pass.running(); }
    bool batchOpen() const { return tally.isOpen(); }

    // An active "edi" device with a non-blank folder.
    static bool watches(const DeviceRecord &device);
    // An XML document that is not hidden, not an editor's lock file and not a partial download.
    static bool isXmlName(const QString &fileName);
    // See EdiArchiver::archiveTarget.
    static QString archiveTarget(const QString &folder, const QString &name,
                                 const std::function<bool(const QString &)> &exists, const QDateTime &at);
    // Wait after the n-th refusal: one minute, doubling with each refusal.
    static std::chrono::milliseconds refusalDelay(int refusal);

    // Tests and benchmarks: the local time source and the two periods.
    void setClock(std::function<QDateTime()> now) { ledger.setClock(std::move(now)); }
    void setTimings(std::chrono::milliseconds tick, std::chrono::milliseconds pace);

private:
    friend class TestEdiFolderWatcher;

    void _tick();
    std::optional<DeviceRecord> _watchedDevice(const QString &serial) const;
    // Reads back the delivered, unarchived files of the watched devices from the store.
    void _loadDelivered();

    QList<DeviceRecord> watched;
    // Raised by disposeAll(): a pass or a send that started before stops at its next step.
    quint64 generation = 0;
    bool stopping = false; // settleBeforeQuit was called

    EdiDeliveredRecords records;
    EdiLedger ledger;
    EdiBatchTally tally;
    EdiOutcomes outcomes;
    EdiFolderNotifications notifications;
    // Declared after what they use, so they go first: their QPointers then tell running tasks.
    EdiBatchSender sender;
    EdiFolderPass pass;
    PassQueue passes;
    QTimer *tickTimer = nullptr;
};
