#include "edi/EdiBatchSender.h"

#include "edi/EdiPaths.h"
#include "platform/OffLoop.h"
#include "platform/Seam.h"

#include <QElapsedTimer>
#include <QHash>
#include <QScopeGuard>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <exception>
#include <utility>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
namespace fs = FileSystemOps;

namespace {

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

} // namespace

EdiBatchSender::EdiBatchSender(EdiLedger &ledger, EdiOutcomes &outcomes, const EdiDeliveredRecords &records,
                               Owner owner)
    : ledger(ledger), outcomes(outcomes), records(records), owner(owner)
{
}

QCoro::Task<bool> EdiBatchSender::settled(std::chrono::milliseconds limit)
{
    if (sendsUnsettled == 0)
        co_return true;
    const PendingResult<bool> settled;
    quitWaiters.append(settled);
    const std::optional<bool> outcome = co_await settled.wait(limit);
    co_return outcome.has_value();
}

void EdiBatchSender::_sendSettled(QPointer<EdiBatchSender> self)
{
    if (!self || self->sendsUnsettled <= 0)
        return;
    if (--self->sendsUnsettled > 0)
        return;
    for (const PendingResult<bool> &waiter : std::as_const(self->quitWaiters))
        waiter.settle(true);
    self->quitWaiters.clear();
}

QCoro::Task<void> EdiBatchSender::ship(QList<EdiReadyFile> ready,
                                       std::shared_ptr<EdiArchiver::SafeTargets> safeTargets,
                                       std::chrono::milliseconds paceEach)
{
    QPointer<EdiBatchSender> self(this);
    const quint64 started = owner.generation;
    auto gone = [&self, started] { return !self || self->owner.generation != started; };
    auto stopping = [&self] { return self && self->owner.stopping; };

    QList<EdiBatchPipeline::File> work;
    work.reserve(ready.size());
    QHash<QString, std::pair<QString, QString>> folders; // serial -> root and Bak folder, worked out once
    for (const EdiReadyFile &file : std::as_const(ready)) {
        auto known = folders.constFind(file.serial);
        if (known == folders.cend())
            known = folders.insert(file.serial, {EdiPaths::rootOf(file.device), EdiPaths::bakOf(file.device)});
        work.append(EdiBatchPipeline::File{file.path, file.name, file.size, file.snapshot, known->first,
                                           known->second, maxFileSize});
    }
    EdiBatchPipeline pipeline(&Seam<fs::FileSystem>::get(), std::move(safeTargets), std::move(work), paceEach <= 0ms);
    // Copied now: the files the service accepts are recorded even when the watcher is gone by then.
    const EdiDeliveredRecords deliveredRecords = records;

    for (qsizetype i = 0; i < ready.size(); ++i) {
        if (stopping())
            break;
        const EdiReadyFile &file = ready.at(i);
        QElapsedTimer noted;
        noted.start();
        ledger.markInFlight(file.path);
        auto reading = pipeline.read(i);
        EdiBatchPipeline::Read read = co_await reading;
        if (gone() || stopping()) {
            _unmark(self, file.path); // nothing was sent
            break;
        }
        if (!read.error.isEmpty()) {
            pipeline.end([self, started, file, reason = u"could not read it: "_s + read.error] {
                _failed(self, started, file, reason, false);
            });
        } else {
            const QByteArray bytes = std::move(read.bytes);
            EdiSendResult result{false, false, u"not sent"_s};
            QElapsedTimer took;
            took.start();
            ++sendsUnsettled; // until its answer is applied below, in the files' order
            if (owner.send) {
                const Send deliver = owner.send; // its closure must outlive the watcher's slot
                try {
                    auto delivering = deliver(file.device, file.name, bytes);
                    result = co_await delivering;
                } catch (...) {
                    result = EdiSendResult{false, false, exceptionText(std::current_exception())};
                }
            }
            pipeline.sent(std::chrono::nanoseconds(took.nsecsElapsed()));
            if (result.ok) {
                // The service has the file. Only the bytes it got may go to the Bak folder: a file
                // that changed meanwhile stays and is sent again once it settles.
                const QDateTime at = gone() ? QDateTime::currentDateTime() : ledger.now();
                pipeline.archive(i, at,
                                 [self, started, file, at, bak = folders.value(file.serial).second,
                                  deliveredRecords](const EdiBatchPipeline::Archived &archived) {
                                     _delivered(self, started, file, bak, at, archived, deliveredRecords);
                                     _sendSettled(self);
                                 });
            } else {
                pipeline.end([self, started, file, result] {
                    _failed(self, started, file, result.message, result.refused);
                    _sendSettled(self);
                });
            }
        }
        if (gone())
            break;
        if (paceEach > 0ms) {
            // Paced, each file is archived and shown before the pause.
            auto settling = pipeline.settle();
            co_await settling;
            if (gone())
                break;
            const auto rest = paceEach - std::chrono::milliseconds(noted.elapsed());
            if (rest > 0ms) {
                co_await preciseSleep(rest);
                if (gone())
                    break;
            }
        } else if (pipeline.unsettled() >= EdiBatchPipeline::maxUnsettled) {
            auto settling = pipeline.settle(EdiBatchPipeline::maxUnsettled - 1);
            co_await settling;
            if (gone())
                break;
        }
    }
    // Cut short or not, the batch ends once the files the service accepted are moved.
    auto settling = pipeline.settle();
    co_await settling;
}

void EdiBatchSender::_unmark(QPointer<EdiBatchSender> self, const QString &path)
{
    if (self)
        self->ledger.unmark(path);
}

void EdiBatchSender::_failed(QPointer<EdiBatchSender> self, quint64 started, const EdiReadyFile &file,
                             const QString &reason, bool refused)
{
    const auto unmark = qScopeGuard([self, path = file.path] { _unmark(self, path); });
    if (!self || self->owner.generation != started)
        return; // disposed meanwhile: nothing is noted
    self->outcomes.failed(file, reason, refused);
}

void EdiBatchSender::_delivered(QPointer<EdiBatchSender> self, quint64 started, const EdiReadyFile &file,
                                const QString &bak, const QDateTime &at, const EdiBatchPipeline::Archived &archived,
                                const EdiDeliveredRecords &deliveredRecords)
{
    const auto unmark = qScopeGuard([self, path = file.path] { _unmark(self, path); });
    if (!self || self->owner.generation != started) {
        // The watcher was disposed while the service answered.
        EdiOutcomes::deliveredAfterDisposal(file, bak, at, archived, deliveredRecords, self ? &self->ledger : nullptr);
        return;
    }
    self->outcomes.delivered(file, bak, at, archived);
}
