#pragma once

#include "common/Observable.h"
#include "common/Records.h"
#include "executor/ExecutorTimings.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

// Probes the active fiscal devices and pay terminals whose protocol has a fixed probe command,
// keeps a link-alive flag per device, and says when a device should be announced to the service
// (after its first good answer) or withdrawn (two failed probes in a row, or its link lost while
// it was alive). Probes are ordinary Asks that run through the executor's per-device queue.
class KeepAlive : public QObject
{
    Q_OBJECT
public:
    // What the keep-alive needs of the executor it probes through.
    struct Host
    {
        // The device table, in table order.
        std::function<QMap<QString, DeviceRecord>()> devices;
        // The device's record, when the table holds it.
        std::function<std::optional<DeviceRecord>(const QString &serial)> device;
        // True while the device has a command queued or running.
        std::function<bool(const QString &serial)> deviceBusy;
        // Runs an Ask through the device's queue.
        std::function<QCoro::Task<CommandResult>(QString serial, Ask ask)> run;
    };

    // Command code and data bytes of a protocol's probe.
    struct Probe
    {
        int cmd;
        QByteArray data;
    };

    KeepAlive(Host host, ExecutorTimings timings, QObject *parent = nullptr);

    // Starts the probing tick (restarting a running one) and probes at once.
    void start();
    void stop();
    bool running() const { return tickTimer != nullptr; }

    static std::optional<Probe> _probeFor(const QString &protocol);

    std::optional<bool> linkAlive(const QString &serial) const;
    // A good answer from the device, a probe's or any command's.
    void markAnswered(const QString &serial, const CommandResult &result);
    // The device's link went down.
    void markLost(const QString &serial);
    // After a login: every probed device is probed at the next tick and announced again.
    void resetAnnouncements();
    // Drops everything known about the device and publishes the link status.
    void forget(const QString &serial);
    Observable<QMap<QString, bool>> &linkStatus() { return linkStatusValue; }

    // Announce the device / withdraw it. Empty slots drop the event.
    std::function<void(const QString &serial, const DeviceRecord &device)> onRegister;
    std::function<void(const QString &serial)> onUnregister;

private:
    friend class TestKeepAlive;

    void _probeAll();
    QCoro::Task<void> _probeOne(QString serial, Probe probe);
    void _publishStatus();
    static QString _detail(const CommandResult &result);

    Host host;
    ExecutorTimings timings;
    std::unique_ptr<QTimer> tickTimer;
    QHash<QString, qint64> lastAnswerAt; // microseconds on the timings clock
    QMap<QString, bool> linkAliveBySerial;
    QHash<QString, int> missedProbes;
    QSet<QString> announced;
    Observable<QMap<QString, bool>> linkStatusValue;
};
