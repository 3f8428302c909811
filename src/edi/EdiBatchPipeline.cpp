#include "edi/EdiBatchPipeline.h"

#include "platform/OffLoop.h"

#include <algorithm>
#include <coroutine>
#include <exception>
#include <utility>

using namespace Qt::Literals::StringLiterals;
namespace fs = FileSystemOps;

// One file's place in the order of ends.
struct EdiBatchPipeline::Ending
{
    bool waiting = false; // its move has not come back yet
    File file;
    QDateTime at;
    Archived archived;
    std::function<void(const Archived &)> afterMove;
    std::function<void()> plain;
};

// One trip to the file system: the moves and the reads, side by side on two threads (on a share,
// each waits on its own round trips).
struct EdiBatchPipeline::Job
{
    QList<std::shared_ptr<Ending>> moving;
    std::optional<QCoro::Task<QList<Archived>>> moves;
    std::optional<QCoro::Task<QList<Read>>> reads;
};

struct EdiBatchPipeline::Shared
{
    const fs::FileSystem *fileSystem = nullptr;
    std::shared_ptr<EdiArchiver::SafeTargets> safeTargets;
    QList<File> files;
    bool readsAhead = false;
    bool closed = false; // the batch is over: no more reads

    std::deque<Read> buffered;  // read, for the files right after the last one taken
    qsizetype nextToRead = 0;   // the first file not yet handed to the file system
    bool readWanted = false;    // the batch waits for a read
    double sendNanos = -1;      // a running mean of the service's time per file; below 0 while unknown

    std::deque<std::shared_ptr<Ending>> ends; // in the files' order
    QList<std::shared_ptr<Ending>> toMove;    // accepted, not yet handed to the file system
    qsizetype unsettled = 0;

    std::vector<std::coroutine_handle<>> waiters; // woken after every job

    std::optional<Job> next; // posted, not yet taken up by the driver
    bool jobOut = false;     // a job is at the file system
    bool driverRunning = false;
};

// Suspends its coroutine until the running job has come back.
struct EdiBatchPipeline::JobDone
{
    Shared *shared;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) { shared->waiters.push_back(waiter); }
    void await_resume() const noexcept {}
};

EdiBatchPipeline::EdiBatchPipeline(const fs::FileSystem *fileSystem,
                                   std::shared_ptr<EdiArchiver::SafeTargets> safeTargets, QList<File> files,
                                   bool readAhead)
    : shared(std::make_shared<Shared>())
{
    shared->fileSystem = fileSystem;
    shared->safeTargets = std::move(safeTargets);
    shared->files = std::move(files);
    shared->readsAhead = readAhead;
}

EdiBatchPipeline::~EdiBatchPipeline()
{
    shared->closed = true;
    shared->buffered.clear();
}

EdiBatchPipeline::Read EdiBatchPipeline::readFile(const fs::FileSystem &fileSystem, const File &file)
{
    Read read;
    QString error;
    switch (fileSystem.readRegularFile(file.path, file.limit, &read.bytes, nullptr, &error)) {
    case fs::ReadOutcome::Read:
        // The walk found the file settled by its status. A write that slipped in since may have
        // torn what was read.
        if (fileSystem.fileStatus(file.path) != file.snapshot)
            read.error = u"it changed while it was being read"_s;
        break;
    case fs::ReadOutcome::TooLarge: read.error = u"it changed while it was being read"_s; break;
    case fs::ReadOutcome::NotRegular: read.error = u"it is no longer a regular file"_s; break;
    case fs::ReadOutcome::Failed: read.error = error; break;
    }
    if (!read.error.isEmpty())
        read.bytes.clear();
    return read;
}

EdiBatchPipeline::Archived EdiBatchPipeline::archiveFile(const fs::FileSystem &fileSystem,
                                                         EdiArchiver::SafeTargets *safeTargets, const File &file,
                                                         const QDateTime &at)
{
    Archived archived;
    archived.unchanged = fileSystem.fileStatus(file.path) == file.snapshot;
    if (archived.unchanged && !file.bak.isEmpty())
        archived.outcome = EdiArchiver(fileSystem, safeTargets).archive(file.root, file.bak, file.path, file.name, at);
    if (archived.outcome.target.isEmpty())
        archived.status = fileSystem.fileStatus(file.path);
    return archived;
}

qsizetype EdiBatchPipeline::_readAheadTarget(const Shared &shared)
{
    if (!shared.readsAhead || shared.sendNanos < 0)
        return 1;
    const double span = std::chrono::duration<double, std::nano>(readAheadSpan).count();
    return qsizetype(std::clamp(span / std::max(shared.sendNanos, 1.0), 1.0, double(maxReadAhead)));
}

// Starts the next trip to the file system: the moves of every file accepted since the last one and
// the reads the batch waits for or that refill the read-ahead. Nothing when there is neither.
std::optional<EdiBatchPipeline::Job> EdiBatchPipeline::_nextJob(Shared &shared)
{
    QList<File> reads;
    const qsizetype target = _readAheadTarget(shared);
    const qsizetype held = qsizetype(shared.buffered.size());
    const bool wanted = shared.readWanted || (shared.readsAhead && held * 2 < target);
    if (!shared.closed && wanted) {
        qint64 bytes = 0;
        for (const Read &read : shared.buffered)
            bytes += read.bytes.size();
        const qsizetype count = std::max<qsizetype>(1, target - held);
        for (qsizetype i = shared.nextToRead; i < shared.files.size() && reads.size() < count; ++i) {
            // The file the batch waits for is read whatever its size.
            const bool due = shared.readWanted && reads.isEmpty();
            if (!due && bytes + shared.files.at(i).size > maxReadAheadBytes)
                break;
            bytes += shared.files.at(i).size;
            reads.append(shared.files.at(i));
        }
        shared.nextToRead += reads.size();
        shared.readWanted = false;
    }
    if (reads.isEmpty() && shared.toMove.isEmpty())
        return std::nullopt;

    Job job;
    job.moving = std::exchange(shared.toMove, {});
    if (!job.moving.isEmpty()) {
        QList<std::pair<File, QDateTime>> moves;
        moves.reserve(job.moving.size());
        for (const auto &ending : std::as_const(job.moving))
            moves.append({ending->file, ending->at});
        std::function<QList<Archived>()> work = [fileSystem = shared.fileSystem, safe = shared.safeTargets, moves] {
            QList<Archived> moved;
            moved.reserve(moves.size());
            for (const auto &[file, at] : moves) {
                try {
                    moved.append(archiveFile(*fileSystem, safe.get(), file, at));
                } catch (const std::exception &e) {
                    // Taken as a move that failed: the file is not sent again, the move is retried.
                    Archived failed;
                    failed.unchanged = true;
                    failed.outcome.error = QString::fromLocal8Bit(e.what());
                    failed.status = file.snapshot;
                    moved.append(std::move(failed));
                }
            }
            return moved;
        };
        job.moves.emplace(runOffLoop<QList<Archived>>(std::move(work)));
    }
    if (!reads.isEmpty()) {
        std::function<QList<Read>()> work = [fileSystem = shared.fileSystem, reads] {
            QList<Read> read;
            read.reserve(reads.size());
            for (const File &file : reads) {
                try {
                    read.append(readFile(*fileSystem, file));
                } catch (const std::exception &e) {
                    read.append(Read{{}, QString::fromLocal8Bit(e.what())});
                }
            }
            return read;
        };
        job.reads.emplace(runOffLoop<QList<Read>>(std::move(work), OffLoopLane::Separate));
    }
    return job;
}

// Posts the next job unless one is out already; true when a job is out afterwards.
bool EdiBatchPipeline::_post(Shared &shared)
{
    if (!shared.jobOut) {
        shared.next = _nextJob(shared);
        shared.jobOut = shared.next.has_value();
    }
    return shared.jobOut;
}

// Takes up the jobs one after another as they come back, until none is out. It holds the shared
// state itself: a batch cut short still has its accepted files moved.
QCoro::Task<void> EdiBatchPipeline::_run(std::shared_ptr<Shared> shared)
{
    shared->driverRunning = true;
    while (shared->next) {
        Job job = std::move(*shared->next);
        shared->next.reset();
        if (job.moves) {
            QCoro::Task<QList<Archived>> &pending = *job.moves;
            QList<Archived> moved = co_await pending;
            for (qsizetype i = 0; i < job.moving.size(); ++i) {
                job.moving.at(i)->archived = std::move(moved[i]);
                job.moving.at(i)->waiting = false;
            }
        }
        if (job.reads) {
            QCoro::Task<QList<Read>> &pending = *job.reads;
            QList<Read> reads = co_await pending;
            if (!shared->closed)
                for (Read &read : reads)
                    shared->buffered.push_back(std::move(read));
        }
        shared->jobOut = false;
        // The next job goes out before the ends run and the batch goes on; the batch may post
        // one itself meanwhile, which this loop then takes up.
        _post(*shared);
        _runEnds(*shared);
        for (const std::coroutine_handle<> waiter : std::exchange(shared->waiters, {}))
            waiter.resume();
    }
    shared->driverRunning = false;
}

void EdiBatchPipeline::_drive()
{
    if (_post(*shared) && !shared->driverRunning)
        driving.emplace(_run(shared));
}

QCoro::Task<EdiBatchPipeline::Read> EdiBatchPipeline::read(qsizetype index)
{
    Q_ASSERT(index >= 0 && index < shared->files.size());
    Q_UNUSED(index)
    while (shared->buffered.empty()) {
        shared->readWanted = true;
        _drive();
        JobDone done{shared.get()};
        co_await done;
    }
    Read read = std::move(shared->buffered.front());
    shared->buffered.pop_front();
    if (shared->readsAhead)
        _drive(); // the next files are read while this one is on its way
    co_return read;
}

void EdiBatchPipeline::sent(std::chrono::nanoseconds took)
{
    const double nanos = double(took.count());
    shared->sendNanos = shared->sendNanos < 0 ? nanos : (3 * shared->sendNanos + nanos) / 4;
}

void EdiBatchPipeline::archive(qsizetype index, const QDateTime &at, std::function<void(const Archived &)> then)
{
    auto ending = std::make_shared<Ending>();
    ending->waiting = true;
    ending->file = shared->files.at(index);
    ending->at = at;
    ending->afterMove = std::move(then);
    shared->ends.push_back(ending);
    shared->toMove.append(std::move(ending));
    ++shared->unsettled;
    _drive();
}

void EdiBatchPipeline::end(std::function<void()> then)
{
    auto ending = std::make_shared<Ending>();
    ending->plain = std::move(then);
    shared->ends.push_back(std::move(ending));
    _runEnds(*shared);
}

qsizetype EdiBatchPipeline::unsettled() const
{
    return shared->unsettled;
}

QCoro::Task<void> EdiBatchPipeline::settle(qsizetype keep)
{
    // While accepted files wait, a job is out, and every job wakes the waiters when it comes back;
    // the check on the driver only guards against waiting on nothing.
    while (shared->unsettled > keep && shared->driverRunning) {
        JobDone done{shared.get()};
        co_await done;
    }
}

void EdiBatchPipeline::_runEnds(Shared &shared)
{
    while (!shared.ends.empty() && !shared.ends.front()->waiting) {
        const std::shared_ptr<Ending> ending = std::move(shared.ends.front());
        shared.ends.pop_front();
        if (ending->afterMove) {
            --shared.unsettled;
            ending->afterMove(ending->archived);
        } else if (ending->plain) {
            ending->plain();
        }
    }
}
