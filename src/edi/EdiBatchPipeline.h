#pragma once

#include "edi/EdiArchiver.h"
#include "platform/FileSystemOps.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

// The file work of one batch of the EDI watcher, off the event loop and beside the sends: the files
// are read ahead of their sends, and the accepted ones are moved to the Bak folder behind them, so
// a send waits neither for the move before it nor for its own read (on a share, each is a few
// round trips). One job at a time goes to the file system: the moves of every file accepted since
// the last job and the reads that refill the read-ahead, side by side (the reads on a thread of
// their own). What became of each file is handed back in the files' order.
//
// An unpaced batch reads ahead by about `readAheadSpan` worth of sends: the next file only, while
// the service takes its time, up to `maxReadAhead` files (and `maxReadAheadBytes`) while it answers
// at once. A paced batch reads each file only when it is due. At most `maxUnsettled` accepted
// files wait for their move; the batch waits for them before it sends more. A file is moved only
// while it still matches the status the walk saw, so content that changed after its read never
// goes to the Bak folder unsent.
class EdiBatchPipeline
{
public:
    static constexpr std::chrono::milliseconds readAheadSpan{20};
    static constexpr qsizetype maxReadAhead = 32;
    static constexpr qint64 maxReadAheadBytes = 4 * 1024 * 1024;
    static constexpr qsizetype maxUnsettled = 32;

    struct File
    {
        QString path;
        QString name;
        qint64 size = 0;
        FileSystemOps::FileStatus snapshot; // as the walk found it settled
        QString root;                       // the device's EDI folder, normalised
        QString bak;                        // its Bak folder, normalised; empty when none is set
        qint64 limit = 0;                   // larger content is not read
    };
    // A file's content as read for its send, or why it could not be read.
    struct Read
    {
        QByteArray bytes;
        QString error;
    };
    // What moving an accepted file found.
    struct Archived
    {
        bool unchanged = false; // still the file that was sent; nothing else is moved
        EdiArchiver::Outcome outcome;
        std::optional<FileSystemOps::FileStatus> status; // after a failed move
    };

    EdiBatchPipeline(const FileSystemOps::FileSystem *fileSystem, std::shared_ptr<EdiArchiver::SafeTargets> safeTargets,
                     QList<File> files, bool readAhead);
    // Reads not yet taken are dropped; accepted files are still moved and their ends run.
    ~EdiBatchPipeline();
    EdiBatchPipeline(const EdiBatchPipeline &) = delete;
    EdiBatchPipeline &operator=(const EdiBatchPipeline &) = delete;

    // The content of file `index`. Files are asked for in order, each once.
    QCoro::Task<Read> read(qsizetype index);
    // How long the service took for the last file; it sizes the read-ahead.
    void sent(std::chrono::nanoseconds took);
    // The service accepted file `index` at `at`: it is moved off the loop, then `then` runs with what
    // the move found, after the ends of the files before it.
    void archive(qsizetype index, const QDateTime &at, std::function<void(const Archived &)> then);
    // A file that ends without a move: `then` runs after the ends of the files before it.
    void end(std::function<void()> then);
    // Accepted files whose end has not run yet.
    qsizetype unsettled() const;
    // Returns once no more than `keep` accepted files wait for their move, and every end before
    // them has run; settle() waits for all of them.
    QCoro::Task<void> settle(qsizetype keep = 0);

    // The read for a send: the content while the file is still the regular file the walk saw.
    static Read readFile(const FileSystemOps::FileSystem &fileSystem, const File &file);
    // The move of an accepted file, as the pipeline runs it.
    static Archived archiveFile(const FileSystemOps::FileSystem &fileSystem, EdiArchiver::SafeTargets *safeTargets,
                                const File &file, const QDateTime &at);

private:
    struct Ending;
    struct Shared;
    struct Job;
    struct JobDone;

    void _drive();
    static bool _post(Shared &shared);
    static std::optional<Job> _nextJob(Shared &shared);
    static qsizetype _readAheadTarget(const Shared &shared);
    static void _runEnds(Shared &shared);
    static QCoro::Task<void> _run(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared; // with the job driver, which outlives the batch when it is cut short
    std::optional<QCoro::Task<void>> driving;
};
