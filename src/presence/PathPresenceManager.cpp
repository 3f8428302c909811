#include "presence/PathPresenceManager.h"

#include "logging/DebugPrint.h"
#include "platform/OffLoop.h"
#include "platform/PrinterService.h"
#include "platform/Seam.h"
#include "store/DeviceFields.h"
#include "store/DeviceKinds.h"

#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace {

// An OS printer's target is looked up among the printers, the others in the file system.
bool isOsPrinter(const DeviceRecord &record)
{
    return DeviceKinds::keyOf(record) == u"local";
}

} // namespace

QString presenceStateName(PresenceState state)
{
    switch (state) {
    case PresenceState::present:
        return QStringLiteral("present");
    case PresenceState::missing:
        return QStringLiteral("missing");
    case PresenceState::unverified:
        break;
    }
    return QStringLiteral("unverified");
}

PathPresenceManager::PathPresenceManager(QObject *parent, std::chrono::milliseconds interval)
    : QObject(parent)
{
    timer.setInterval(interval);
    connect(&timer, &QTimer::timeout, this, [this] {
        if (!running && !passes.busy())
            refresh();
    });
}

PathPresenceManager::~PathPresenceManager() = default;

bool PathPresenceManager::isWatched(const DeviceRecord &record)
{
    return DeviceKinds::isTarget(record)
           && record.value(QStringLiteral("is_active")).toBool()
           && !record.value(QStringLiteral("raw_path")).toString().trimmed().isEmpty();
}

void PathPresenceManager::init(const QList<DeviceRecord> &list)
{
    records.clear();
    for (const DeviceRecord &record : list)
        if (isWatched(record))
            records.append(record);
    timer.start();
    refresh();
}

QCoro::Task<> PathPresenceManager::refresh()
{
    return passes.enqueue([this] { return _pass(); });
}

QCoro::Task<> PathPresenceManager::_pass()
{
    QPointer<PathPresenceManager> self(this);
    running = true;
    try {
        const QList<DeviceRecord> snapshot = records;

        std::optional<QSet<QString>> printerNames;
        bool needsPrinters = false;
        for (const DeviceRecord &record : snapshot)
            needsPrinters |= isOsPrinter(record);
        if (needsPrinters) {
            try {
                auto listing = Seam<PrinterService>::get().listPrinters();
                const QList<OsPrinter> printers = co_await listing;
                QSet<QString> names;
                for (const OsPrinter &printer : printers) {
                    if (!printer.id.isEmpty())
                        names.insert(printer.id);
                    if (!printer.name.isEmpty())
                        names.insert(printer.name);
                }
                printerNames = names;
            } catch (const std::exception &error) {
                debugPrint(QStringLiteral("[Presence] Could not list OS printers: %1")
                               .arg(QString::fromStdString(error.what())));
            }
            if (!self)
                co_return;
        }

        for (const DeviceRecord &record : snapshot) {
            const QString serialId = DeviceFields::serialId(record);
            if (serialId.isEmpty())
                continue;
            const QString path = record.value(QStringLiteral("raw_path")).toString().trimmed();
            PresenceState state;
            if (isOsPrinter(record)) {
                if (!printerNames)
                    state = PresenceState::unverified;
                else
                    state = printerNames->contains(path) ? PresenceState::present : PresenceState::missing;
            } else {
                std::function<PresenceState()> probe = [path] { return probeFilesystem(path); };
                auto probing = runOffLoop<PresenceState>(std::move(probe));
                state = co_await probing;
                if (!self)
                    co_return;
            }
            // Removed or disposed of while its target was being checked: the answer is stale.
            const bool stillWatched = std::any_of(records.cbegin(), records.cend(), [&](const DeviceRecord &r) {
                return DeviceFields::serialId(r) == serialId;
            });
            if (stillWatched)
                _update(serialId, state);
            if (!self)
                co_return;
        }
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("[Presence] Pass failed: %1").arg(QString::fromStdString(error.what())));
    }
    if (self)
        running = false;
}

void PathPresenceManager::_update(const QString &serialId, PresenceState state)
{
    const auto known = states.constFind(serialId);
    if (known != states.constEnd() && *known == state)
        return;
    states.insert(serialId, state);
    table.set(states);
    debugPrint(QStringLiteral("[Presence] %1 → %2").arg(serialId, presenceStateName(state)));

    if (state == PresenceState::present) {
        for (const DeviceRecord &record : std::as_const(records)) {
            if (DeviceFields::serialId(record) == serialId) {
                if (onLinkUp)
                    onLinkUp(serialId, record);
                break;
            }
        }
    } else if (state == PresenceState::missing) {
        if (onLinkDown)
            onLinkDown(serialId);
    }
}

PresenceState PathPresenceManager::stateOf(const QString &serialId) const
{
    return states.value(serialId, PresenceState::unverified);
}

void PathPresenceManager::removeDevice(const QString &serialId)
{
    records.removeIf([&](const DeviceRecord &record) {
        return DeviceFields::serialId(record) == serialId;
    });
    if (states.remove(serialId) > 0)
        table.set(states);
}

void PathPresenceManager::disposeAll()
{
    timer.stop();
    records.clear();
    states.clear();
    table.set(states);
}

bool PathPresenceManager::isUncPath(const QString &path)
{
    return path.startsWith(QLatin1String("\\\\")) || path.startsWith(QLatin1String("//"));
}

bool PathPresenceManager::targetExists(const QString &path)
{
    // A file, a folder, or anything else there (a printer port's device node).
    return !path.isEmpty() && QFileInfo::exists(path);
}

PresenceState PathPresenceManager::probeFilesystem(const QString &path)
{
    if (targetExists(path))
        return PresenceState::present;
    return isUncPath(path) ? PresenceState::unverified : PresenceState::missing;
}

