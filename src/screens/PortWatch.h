#pragma once

#include "account/DeviceEditing.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <optional>

class QTimer;

// The device editor's view of the serial lines: lists them through the serial backend, keeps the
// free ones (those no other device of the domain uses) and, while it runs, lists them again every
// `interval`, marking a line that appears as "new" for `newBadge`. Paused (a port typed by hand),
// it lists nothing on its own. The listing itself runs off the event loop (a driver can take its
// time to answer); what it found is applied on the loop.
class PortWatch : public QObject
{
    Q_OBJECT
public:
    // `ownSerialId`: the edited device's `serial_id` (its own port counts as free), or empty.
    PortWatch(DeviceEditing editing, QString ownSerialId, std::chrono::milliseconds interval,
              std::chrono::milliseconds newBadge, QObject *parent = nullptr);

    // Lists the lines at once, then every interval.
    void start();
    void stop();
    // Lists the lines again and shows the free ones (the "Reload Ports" button); scanning until
    // the list is back. Nothing while a listing runs.
    void rescan();
    void setPaused(bool paused) { this->paused = paused; }

    bool isScanning() const { return scanning; }
    // The free lines, in the order the backend lists them.
    QStringList ports() const { return shown; }
    // Lines marked "new" at the moment.
    QStringList newPorts() const { return newMarks.keys(); }
    bool isNew(const QString &port) const { return newMarks.contains(port); }
    // The free lines among `ports`.
    QStringList freePorts(const QStringList &ports) const;

Q_SIGNALS:
    // The list, a "new" mark or the scanning state changed.
    void changed();

private:
    QCoro::Task<> _rescan();
    // One pass of the watch.
    QCoro::Task<> _watch();
    // The lines, listed off the loop; nothing when the listing failed.
    static QCoro::Task<std::optional<QStringList>> _enumerate();

    DeviceEditing editing;
    QString ownSerialId;
    std::chrono::milliseconds newBadge;
    QTimer *timer;
    bool scanning = false;
    bool watching = false; // a pass of the watch is listing
    bool paused = false;
    QStringList shown;
    QStringList lastEnumerated;
    QHash<QString, qint64> newMarks; // port -> when first seen (ms of `clock`)
    QElapsedTimer clock;
};
