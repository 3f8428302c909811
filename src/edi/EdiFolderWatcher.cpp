#include "edi/EdiFolderWatcher.h"

#include "edi/EdiArchiver.h"
#include "edi/EdiPaths.h"
#include "store/DeviceFields.h"

using namespace Qt::Literals::StringLiterals;
namespace fs = FileSystemOps;

namespace {
using EdiPaths::lastComponent;
using EdiPaths::rootOf;
} // namespace

EdiFolderWatcher::EdiFolderWatcher(QObject *parent)
    : QObject(parent),
      outcomes(ledger, records, tally,
               EdiOutcomes::Owner{onError, onResolved, [this](const QString &serial) { return _watchedDevice(serial); }}),
      sender(ledger, outcomes, records, EdiBatchSender::Owner{send, generation, stopping}),
      pass(ledger, records, tally, outcomes, sender,
           EdiFolderPass::Owner{watched, isConnected, onBatchStart, generation, stopping,
                                [this](const QString &serial) { return _watchedDevice(serial); }}),
      tickTimer(new QTimer(this))
{
    tickTimer->setInterval(tickPeriod);
    connect(tickTimer, &QTimer::timeout, this, &EdiFolderWatcher::_tick);
    // Notifications only clear failure state; all finding and sending is done by passes.
    notifications.onReplaced = [this](const QString &path) { forgetRefusal(path); };
}

EdiFolderWatcher::EdiFolderWatcher(const DatabaseService &store, QObject *parent) : EdiFolderWatcher(parent)
{
    records = EdiDeliveredRecords(store);
}

EdiFolderWatcher::~EdiFolderWatcher() = default;

void EdiFolderWatcher::setTimings(std::chrono::milliseconds tick, std::chrono::milliseconds paceEach)
{
    tickTimer->setInterval(tick);
    pass.setPace(paceEach);
}

bool EdiFolderWatcher::watches(const DeviceRecord &device)
{
    return DeviceFields::deviceType(device) == u"edi"_s && device.value(u"is_active"_s).toBool()
           && !DeviceFields::text(device, u"raw_path"_s).trimmed().isEmpty();
}

bool EdiFolderWatcher::isXmlName(const QString &fileName)
{
    if (fileName.startsWith(u'.') || fileName.startsWith(u'~'))
        return false;
    // The suffixes are plain ASCII, and no other character lower-cases into one of their letters,
    // so folding A-Z is the same as lower-casing the whole name. The walk asks this for every file.
    auto endsWith = [&fileName](QLatin1StringView suffix) {
        if (fileName.size() < suffix.size())
            return false;
        const QStringView tail = QStringView(fileName).last(suffix.size());
        for (qsizetype i = 0; i < suffix.size(); ++i) {
            char16_t c = tail[i].unicode();
            if (c >= u'A' && c <= u'Z')
                c += u'a' - u'A';
            if (c != char16_t(suffix[i].unicode()))
                return false;
        }
        return true;
    };
    if (endsWith(".part"_L1) || endsWith(".tmp"_L1) || endsWith(".crdownload"_L1))
        return false;
    return endsWith(".xml"_L1);
}

QString EdiFolderWatcher::archiveTarget(const QString &folder, const QString &name,
                                        const std::function<bool(const QString &)> &exists, const QDateTime &at)
{
    return EdiArchiver::archiveTarget(folder, name, exists, at);
}

std::chrono::milliseconds EdiFolderWatcher::refusalDelay(int refusal)
{
    return EdiLedger::refusalDelay(refusal);
}

void EdiFolderWatcher::init(const QList<DeviceRecord> &devices)
{
    watched.clear();
    for (const DeviceRecord &device : devices)
        if (watches(device))
            watched.append(device);
    tickTimer->stop();
    notifications.clear();
    if (watched.isEmpty())
        return;
    for (const DeviceRecord &device : std::as_const(watched))
        notifications.watch(DeviceFields::serialId(device), rootOf(device));
    _loadDelivered();
    if (stopping)
        return;
    tickTimer->start();
    _tick();
}

void EdiFolderWatcher::_loadDelivered()
{
    const QDateTime now = ledger.now();
    for (const DeviceRecord &device : std::as_const(watched)) {
        const QString serial = DeviceFields::serialId(device);
        const QList<DatabaseService::EdiDelivered> rows = records.load(device, rootOf(device));
        // Their moves are tried again at the first pass that finds them unchanged.
        for (const DatabaseService::EdiDelivered &row : rows)
            ledger.noteUnarchived(row.filePath,
                                  EdiLedger::Unarchived{device, serial, lastComponent(row.filePath),
                                                        fs::FileStatus{row.size, row.modified, row.changed}, 1, now},
                                  true);
    }
}

QCoro::Task<bool> EdiFolderWatcher::settleBeforeQuit(std::chrono::milliseconds limit)
{
    stopping = true;
    tickTimer->stop();
    return sender.settled(limit);
}

void EdiFolderWatcher::_tick()
{
    if (!pass.running() && !stopping)
        refresh(); // runs on by itself; a failed pass is simply over
}

QCoro::Task<void> EdiFolderWatcher::refresh()
{
    return passes.enqueue([this] { return pass.run(); });
}

QCoro::Task<void> EdiFolderWatcher::retryNow(const QString &serial)
{
    if (const auto device = _watchedDevice(serial))
        ledger.retryNow(rootOf(*device));
    co_await refresh();
}

std::optional<DeviceRecord> EdiFolderWatcher::_watchedDevice(const QString &serial) const
{
    for (const DeviceRecord &device : watched)
        if (DeviceFields::serialId(device) == serial)
            return device;
    return std::nullopt;
}

int EdiFolderWatcher::failingFiles(const QString &serial) const
{
    const auto device = _watchedDevice(serial);
    return device ? ledger.failingFiles(rootOf(*device)) : 0;
}

std::optional<EdiNextAttempt> EdiFolderWatcher::nextAttempt(const QString &path) const
{
    return ledger.nextAttempt(path);
}

void EdiFolderWatcher::forgetRefusal(const QString &path)
{
    ledger.forgetRefusal(path);
}

void EdiFolderWatcher::removeDevice(const QString &serial)
{
    watched.removeIf([&serial](const DeviceRecord &device) { return DeviceFields::serialId(device) == serial; });
    notifications.unwatch(serial);
    outcomes.forgetDevice(serial);
    if (watched.isEmpty())
        tickTimer->stop();
}

void EdiFolderWatcher::disposeAll()
{
    ++generation;
    tickTimer->stop();
    notifications.clear();
    tally.drop();
    watched.clear();
    // A file being sent stays marked, so that a pass after a new init does not send it twice.
    ledger.clear();
}
