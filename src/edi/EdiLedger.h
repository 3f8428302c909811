#pragma once

#include "common/Records.h"
#include "platform/FileSystemOps.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

// When a failing file is tried next.
struct EdiNextAttempt
{
    std::optional<QDateTime> at; // absent when exhausted or when no time is set
    bool exhausted = false;      // refused so often (or too large) that it waits for a change

    bool operator==(const EdiNextAttempt &) const = default;
};

// What the EDI watcher knows of every file it has found, by full path: the status the last pass
// saw, failed sends with their back-off, refusals, files too large to send, files being sent and
// files delivered but still in the EDI folder. It reads no file and runs no timer: the watcher
// tells it what a pass found and what became of a send, and it answers what to do with each file,
// taking the time from the clock it is given. Its lines in the log are the ones about failures.
//
// A path is failing while it has at least one failed send counted. Refused files wait one minute
// after the first refusal, doubling with each one, and are left alone after `maxRefusals` until
// they change; files that were not delivered wait `retryDelay` each time, without limit.
class EdiLedger
{
public:
    static constexpr std::chrono::seconds retryDelay{60}; // after a failed delivery
    static constexpr int maxRefusals = 12;

    // A file the service accepted that could not be moved to the Bak folder: it is not sent again
    // while it stays as it was, and its move is tried again from time to time.
    struct Unarchived
    {
        DeviceRecord device;
        QString serial;
        QString name;
        FileSystemOps::FileStatus snapshot; // right after delivery
        int tries = 1;
        QDateTime nextTry;
    };

    // What a pass does with a file it found.
    enum class Verdict {
        Skip,         // being sent, exhausted, not due yet, or delivered and not due for a move
        Settling,     // new or changed since the last pass: it is looked at again next time
        RetryArchive, // delivered, unchanged, and its move is due
        Due,          // unchanged since the last pass and due for a send
    };
    struct Finding
    {
        Verdict verdict = Verdict::Skip;
        // The device whose delivery record of the path goes: the file changed after delivery and
        // is a new document now.
        std::optional<QString> deliveryDroppedOf;
    };

    // What a failure counted, for the last result and the error handed to the owner.
    struct Failure
    {
        QDateTime at;
        int attempts = 0; // refusals for a refused file, else failed sends of any kind
        QString reason;
    };

    explicit EdiLedger(std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); });
    void setClock(std::function<QDateTime()> now) { clock = std::move(now); }
    QDateTime now() const { return clock(); }

    // The path as a pass found it at `now`, its status absent when it could not be queried.
    Finding look(const QString &path, const std::optional<FileSystemOps::FileStatus> &status, const QDateTime &now);
    // After a pass: forgets what is known of the paths it did not see, except under `unlisted`
    // folders (folders that could not be listed this time). Failures reported to the owner and
    // files being sent stay known. Returns the delivery records that go with them, as (serial,
    // path), for the files gone from a folder that was walked (`walked` tells).
    QList<std::pair<QString, QString>> forgetUnseen(const QSet<QString> &seen, const QStringList &unlisted,
                                                    const std::function<bool(const QString &serial, const QString &path)> &walked);

    // A send is on its way; the path is skipped by passes until unmarked.
    void markInFlight(const QString &path);
    void unmark(const QString &path);
    // True the first time a due file waits for the server; false until the file has left.
    bool noteWaiting(const QString &path);
    // The path has failed, but was never refused: a retry of a file that was not delivered.
    bool isQuietRetry(const QString &path) const;

    // A failed send: counts it, sets the next attempt and logs it.
    Failure noteFailure(const QString &path, const QString &fileName, const QString &reason, bool refused);
    // A file larger than `limit`: it gets one failure and waits for a change.
    Failure noteTooLarge(const QString &path, const QString &fileName, qint64 size, qint64 limit);
    // The service accepted the file: its failures and status are forgotten. True when a failure
    // of it had been reported since its last success.
    bool noteDelivered(const QString &path);

    // The delivered file stays in the EDI folder. `restore` (a record read back from the store)
    // leaves a path alone that is known as delivered or being sent in this run already.
    void noteUnarchived(const QString &path, const Unarchived &entry, bool restore = false);
    std::optional<Unarchived> unarchived(const QString &path) const;
    // Counts one more try of the move and gives the entry as it is now (absent when not known).
    std::optional<Unarchived> startArchiveTry(const QString &path);
    // The try failed: the next one is due at `nextTry`. False when the entry is gone.
    bool archiveTryFailed(const QString &path, const QDateTime &nextTry);
    // The file is in the Bak folder now. Gives the device whose delivery record goes, absent when
    // the entry was gone.
    std::optional<QString> archived(const QString &path);

    // Failing paths under `root`.
    int failingFiles(const QString &root) const;
    // Absent when the path is not failing.
    std::optional<EdiNextAttempt> nextAttempt(const QString &path) const;
    // Forgets the failure state of the failing paths under `root`; their status stays, so a
    // stable file is due at once.
    void retryNow(const QString &root);
    // The path, and every path under it, was replaced: its failure state and status are forgotten.
    void forgetRefusal(const QString &path);
    // Forgets everything but the files being sent, which stay marked so that they are not sent
    // twice.
    void clear();
    bool isEmpty() const { return files.isEmpty(); }

    // Wait after the n-th refusal: one minute, doubling with each refusal.
    static std::chrono::milliseconds refusalDelay(int refusal);
    // A duration as the log lines write it: "90 s", "1 min", "2 h 30 min".
    static QString human(std::chrono::milliseconds duration);

private:
    // Everything known of one path.
    struct FileState
    {
        std::optional<FileSystemOps::FileStatus> snapshot; // as the last pass saw it
        std::optional<QDateTime> nextAttempt;              // earliest automatic send
        int failures = 0;                                  // failed sends of any kind
        int refusals = 0;
        bool tooLarge = false;       // reported as too large; waits for a change
        bool reported = false;       // a failure went to the owner since the last success
        bool inFlight = false;       // being read or sent right now
        bool waitingNoticed = false; // the line about waiting for the server was printed
        std::optional<Unarchived> unarchived;

        bool isEmpty() const
        {
            return !snapshot && !nextAttempt && failures == 0 && refusals == 0 && !tooLarge && !reported
                   && !inFlight && !waitingNoticed && !unarchived;
        }
        void forgetFailure()
        {
            failures = 0;
            refusals = 0;
            tooLarge = false;
            nextAttempt.reset();
        }
    };

    void _dropIfEmpty(const QString &path);

    std::function<QDateTime()> clock;
    QHash<QString, FileState> files;
};
