#include "edi/EdiLedger.h"

#include "edi/EdiPaths.h"
#include "logging/DebugPrint.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
namespace fs = FileSystemOps;

EdiLedger::EdiLedger(std::function<QDateTime()> clock) : clock(std::move(clock)) {}

std::chrono::milliseconds EdiLedger::refusalDelay(int refusal)
{
    const int k = std::clamp(refusal - 1, 0, 30);
    return std::chrono::milliseconds(60000LL << k);
}

QString EdiLedger::human(std::chrono::milliseconds duration)
{
    const qint64 seconds = duration.count() / 1000;
    const qint64 minutes = seconds / 60;
    const qint64 hours = seconds / 3600;
    if (hours >= 1) {
        const qint64 withinHour = minutes % 60;
        return withinHour == 0 ? u"%1 h"_s.arg(hours) : u"%1 h %2 min"_s.arg(hours).arg(withinHour);
    }
    if (minutes >= 1 && seconds % 60 == 0)
        return u"%1 min"_s.arg(minutes);
    return u"%1 s"_s.arg(seconds);
}

EdiLedger::Finding EdiLedger::look(const QString &path, const std::optional<fs::FileStatus> &status,
                                   const QDateTime &now)
{
    auto known = files.find(path);
    if ((known != files.end() && known->inFlight) || !status)
        return {};
    if (known == files.end())
        known = files.insert(path, FileState{});

    Finding finding;
    if (known->unarchived) {
        if (known->unarchived->snapshot == *status)
            return {known->unarchived->nextTry <= now ? Verdict::RetryArchive : Verdict::Skip, std::nullopt};
        // Changed after it was delivered: a new document.
        finding.deliveryDroppedOf = known->unarchived->serial;
        known->unarchived.reset();
        known->snapshot.reset();
    }

    if (!known->snapshot || *known->snapshot != *status) {
        if (known->snapshot)
            forgetRefusal(path); // a changed file is a new file
        files[path].snapshot = *status;
        finding.verdict = Verdict::Settling;
        return finding;
    }
    if (known->refusals > maxRefusals - 1 || known->tooLarge)
        return finding; // exhausted, or waits for a change
    if (known->nextAttempt && *known->nextAttempt > now)
        return finding;
    finding.verdict = Verdict::Due;
    return finding;
}

QList<std::pair<QString, QString>> EdiLedger::forgetUnseen(
    const QSet<QString> &seen, const QStringList &unlisted,
    const std::function<bool(const QString &serial, const QString &path)> &walked)
{
    auto underUnlisted = [&unlisted](const QString &path) {
        return std::any_of(unlisted.cbegin(), unlisted.cend(),
                           [&path](const QString &folder) { return EdiPaths::isWithin(path, folder); });
    };
    QList<std::pair<QString, QString>> droppedDeliveries;
    for (auto it = files.begin(); it != files.end();) {
        if (seen.contains(it.key()) || (!unlisted.isEmpty() && underUnlisted(it.key()))) {
            ++it;
            continue;
        }
        // Reported paths and files in flight stay known.
        FileState &state = *it;
        state.snapshot.reset();
        state.forgetFailure();
        state.waitingNoticed = false;
        if (state.unarchived) {
            // Gone from a folder that was walked: its record goes too. A device no longer watched
            // was not walked, and keeps its record for when it is watched again.
            if (walked(state.unarchived->serial, it.key()))
                droppedDeliveries.append({state.unarchived->serial, it.key()});
            state.unarchived.reset();
        }
        if (state.isEmpty())
            it = files.erase(it);
        else
            ++it;
    }
    return droppedDeliveries;
}

void EdiLedger::markInFlight(const QString &path)
{
    files[path].inFlight = true;
}

void EdiLedger::unmark(const QString &path)
{
    const auto it = files.find(path);
    if (it == files.end())
        return;
    it->inFlight = false;
    _dropIfEmpty(path);
}

bool EdiLedger::noteWaiting(const QString &path)
{
    FileState &state = files[path];
    return !std::exchange(state.waitingNoticed, true);
}

bool EdiLedger::isQuietRetry(const QString &path) const
{
    const auto it = files.constFind(path);
    return it != files.cend() && it->failures > 0 && it->refusals == 0;
}

EdiLedger::Failure EdiLedger::noteFailure(const QString &path, const QString &fileName, const QString &reason,
                                          bool refused)
{
    const QDateTime now = clock();
    FileState &state = files[path];
    const int attempts = ++state.failures;
    state.reported = true;
    if (!refused) {
        state.nextAttempt = now.addSecs(retryDelay.count());
        if (attempts <= 3 || attempts % 20 == 0)
            debugPrint(u"[Edi] %1 NOT sent (attempt %2, retry in %3s): %4"_s.arg(
                fileName, QString::number(attempts), QString::number(retryDelay.count()), reason));
        return {now, attempts, reason};
    }
    const int refusals = ++state.refusals;
    if (refusals < maxRefusals) {
        const auto delay = refusalDelay(refusals);
        state.nextAttempt = now.addMSecs(delay.count());
        debugPrint(u"[Edi] %1 REFUSED by the server (attempt %2 of %3, next in %4): %5"_s.arg(
            fileName, QString::number(refusals), QString::number(maxRefusals), human(delay), reason));
    } else {
        state.nextAttempt.reset();
        debugPrint(u"[Edi] %1 REFUSED by the server (%2 of %2 attempts — not sent again by itself; replace or "
                   u"edit it, or restart, to send it again): %3"_s.arg(fileName, QString::number(refusals), reason));
    }
    return {now, refusals, reason};
}

EdiLedger::Failure EdiLedger::noteTooLarge(const QString &path, const QString &fileName, qint64 size, qint64 limit)
{
    const QDateTime now = clock();
    FileState &state = files[path];
    const int attempts = ++state.failures;
    state.reported = true;
    state.tooLarge = true;
    state.nextAttempt.reset();
    const QString reason = u"too large to send: %1 bytes, at most %2 bytes are sent"_s.arg(QString::number(size),
                                                                                          QString::number(limit));
    debugPrint(u"[Edi] %1 NOT sent, it stays in the EDI folder until it changes: %2"_s.arg(fileName, reason));
    return {now, attempts, reason};
}

bool EdiLedger::noteDelivered(const QString &path)
{
    FileState &state = files[path];
    state.forgetFailure();
    state.snapshot.reset();
    return std::exchange(state.reported, false);
}

void EdiLedger::noteUnarchived(const QString &path, const Unarchived &entry, bool restore)
{
    FileState &state = files[path];
    if (restore && (state.unarchived || state.inFlight))
        return;
    state.unarchived = entry;
}

std::optional<EdiLedger::Unarchived> EdiLedger::unarchived(const QString &path) const
{
    const auto it = files.constFind(path);
    return it != files.cend() ? it->unarchived : std::nullopt;
}

std::optional<EdiLedger::Unarchived> EdiLedger::startArchiveTry(const QString &path)
{
    const auto it = files.find(path);
    if (it == files.end() || !it->unarchived)
        return std::nullopt;
    ++it->unarchived->tries;
    return it->unarchived;
}

bool EdiLedger::archiveTryFailed(const QString &path, const QDateTime &nextTry)
{
    const auto it = files.find(path);
    if (it == files.end() || !it->unarchived)
        return false;
    it->unarchived->nextTry = nextTry;
    return true;
}

std::optional<QString> EdiLedger::archived(const QString &path)
{
    const auto it = files.find(path);
    if (it == files.end() || !it->unarchived)
        return std::nullopt;
    const QString serial = it->unarchived->serial;
    it->unarchived.reset();
    it->snapshot.reset();
    _dropIfEmpty(path);
    return serial;
}

int EdiLedger::failingFiles(const QString &root) const
{
    int count = 0;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        if (it->failures > 0 && EdiPaths::isWithin(it.key(), root))
            ++count;
    return count;
}

std::optional<EdiNextAttempt> EdiLedger::nextAttempt(const QString &path) const
{
    const auto it = files.constFind(path);
    if (it == files.cend() || it->failures == 0)
        return std::nullopt;
    if (it->refusals >= maxRefusals || it->tooLarge)
        return EdiNextAttempt{std::nullopt, true};
    return EdiNextAttempt{it->nextAttempt, false};
}

void EdiLedger::retryNow(const QString &root)
{
    for (auto it = files.begin(); it != files.end(); ++it)
        if (it->failures > 0 && EdiPaths::isWithin(it.key(), root))
            it->forgetFailure();
}

void EdiLedger::forgetRefusal(const QString &path)
{
    QStringList replaced;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        if (it->failures > 0 && EdiPaths::isWithinOrEqual(it.key(), path))
            replaced.append(it.key());
    replaced.sort();
    for (const QString &failing : std::as_const(replaced)) {
        debugPrint(u"[Edi] %1 was replaced since it failed — sending it as a new file"_s.arg(
            EdiPaths::lastComponent(failing)));
        FileState &state = files[failing];
        state.forgetFailure();
        state.snapshot.reset();
    }
}

void EdiLedger::clear()
{
    for (auto it = files.begin(); it != files.end();) {
        if (it->inFlight) {
            *it = FileState{};
            it->inFlight = true;
            ++it;
        } else {
            it = files.erase(it);
        }
    }
}

void EdiLedger::_dropIfEmpty(const QString &path)
{
    const auto it = files.find(path);
    if (it != files.end() && it->isEmpty())
        files.erase(it);
}
