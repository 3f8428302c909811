#pragma once

#include "common/Observable.h"
#include "common/PassQueue.h"
#include "common/Records.h"
#include "links/LinkProvider.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

// Whether a device's target is there.
enum class PresenceState {
    present,
    missing,
    unverified, // could not be checked (a network path, a printer list that cannot be read), or not yet checked
};

QString presenceStateName(PresenceState state);

using PresenceTable = QHash<QString, PresenceState>; // serial_id -> state

// Watches the targets of devices that are paths or OS printers ("parallel", "path", "share", "edi",
// "local"): every few seconds a pass checks each one and every change is reported through the
// owner's slots, present as link up and missing as link down. Unverified is reported to nobody, so
// a device that was announced stays announced while its target cannot be checked.
//
// Passes never overlap: refresh() queues one behind those already queued, and the timer adds none
// while one runs. File-system checks run off the event loop one at a time (a dead network mount
// only delays its own pass); the printer list is read once per pass through the PrinterService.
class PathPresenceManager : public QObject, public LinkProvider
{
    Q_OBJECT
public:
    explicit PathPresenceManager(QObject *parent = nullptr,
                                 std::chrono::milliseconds interval = std::chrono::seconds(5));
    ~PathPresenceManager() override;

    static bool isWatched(const DeviceRecord &record);
    bool watches(const DeviceRecord &record) const override { return isWatched(record); }

    // Watches the records that pass watches(), restarts the timer and starts a pass.
    void init(const QList<DeviceRecord> &records) override;
    // Queues a pass behind the queued ones; the task completes when that pass has run.
    QCoro::Task<> refresh();
    PresenceState stateOf(const QString &serialId) const;
    void removeDevice(const QString &serialId);
    void disconnectDevice(const QString &serialId) override { removeDevice(serialId); }
    void disposeAll() override;

    // As a link provider: present is up, missing is down; no commands travel here.
    QString announcementName() const override { return QStringLiteral("Presence"); }
    bool isTransport() const override { return false; }
    const ObservableBase &statusChanges() const override { return table; }

    // The last state of every checked device, replaced whole on every change.
    const Observable<PresenceTable> &statusTable() const { return table; }
    QList<DeviceRecord> watched() const { return records; }
    bool passRunning() const { return running; }

    // Blocking checks of one path (the pass runs them off the event loop).
    static PresenceState probeFilesystem(const QString &path);
    static bool targetExists(const QString &path);
    static bool isUncPath(const QString &path);

private:
    QCoro::Task<> _pass();
    void _update(const QString &serialId, PresenceState state);

    QList<DeviceRecord> records;
    PresenceTable states;
    Observable<PresenceTable> table;
    QTimer timer;
    bool running = false; // a pass is under way
    PassQueue passes;
};
