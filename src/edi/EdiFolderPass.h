#pragma once

#include "common/Records.h"
#include "edi/EdiArchiver.h"
#include "edi/EdiBatchSender.h"
#include "edi/EdiBatchTally.h"
#include "edi/EdiDeliveredRecords.h"
#include "edi/EdiLedger.h"
#include "edi/EdiOutcomes.h"
#include "platform/FileSystemOps.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// One pass of the EDI watcher over its folders: clears the Bak folders of copies an earlier run
// left unfinished (once each), walks each watched folder off the event loop, asks the ledger what
// to do with every file it finds, tries again to move delivered files that are still waiting for
// their Bak folder, forgets files that are gone, and hands the due files to the sender as one
// batch in path order. The batch stays open (and the popup up) while files are still settling.
class EdiFolderPass : public QObject // a QObject so that a running pass can tell that it has gone
{
public:
    static constexpr std::chrono::milliseconds pacePerFile{300}; // so the popup can show each file
    static constexpr int pacingLimit = 100;                      // larger batches are not paced

    // What a pass needs of the watcher, read when used: its watched devices in order, its callback
    // slots, the generation it raises when it is disposed, and whether the process is about to end.
    struct Owner
    {
        const QList<DeviceRecord> &watched;
        const std::function<bool()> &isConnected;
        const std::function<QCoro::Task<void>()> &onBatchStart;
        const quint64 &generation;
        const bool &stopping;
        std::function<std::optional<DeviceRecord>(const QString &serial)> watchedDevice;
    };

    EdiFolderPass(EdiLedger &ledger, const EdiDeliveredRecords &records, EdiBatchTally &tally, EdiOutcomes &outcomes,
                  EdiBatchSender &sender, Owner owner);

    // Runs one pass; the caller makes sure passes do not overlap. Does nothing once the watcher stops.
    QCoro::Task<void> run();
    bool running() const { return passIsRunning; }
    void setPace(std::chrono::milliseconds paceEach) { pace = paceEach; }

private:
    QCoro::Task<void> _sweepLeftovers();
    QCoro::Task<bool> _scanDevice(DeviceRecord device, QSet<QString> &seen, QStringList &unlisted,
                                  QList<EdiReadyFile> &ready);
    void _forgetUnseen(const QSet<QString> &seen, const QStringList &unlisted);
    QCoro::Task<void> _retryArchive(QString path);
    // Moves the file into the device's Bak folder off the event loop; logs why not unless quiet.
    static QCoro::Task<QString> _archive(const FileSystemOps::FileSystem *fs, DeviceRecord device, QString file,
                                         QString fileName, QDateTime now, bool quiet = false);

    EdiLedger &ledger;
    const EdiDeliveredRecords &records;
    EdiBatchTally &tally;
    EdiOutcomes &outcomes;
    EdiBatchSender &sender;
    Owner owner;
    std::chrono::milliseconds pace = pacePerFile;

    QSet<QString> sweptBaks; // Bak folders already cleared of interrupted copies
    bool passIsRunning = false;
    std::shared_ptr<EdiArchiver::SafeTargets> safeTargets; // renewed by every pass
    qsizetype lastSeenCount = 0;                           // sizes the next pass's seen set
};
