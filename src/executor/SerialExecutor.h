#pragma once

#include "common/Observable.h"
#include "common/Records.h"
#include "executor/ExecutorTimings.h"
#include "links/DeviceLinks.h"
#include "executor/Pending.h"
#include "executor/Response.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class CommandLinks;
class LocalCommands;
class ReplyStream;

// An Ask field of the wrong type (`command` or `data` that is not text). handleAsk's result
// fails with it instead of answering; the server link answers the service.
class AskError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Runs the service's commands (Asks) on the local devices. Commands for one device run strictly
// one after another; commands for different devices overlap. Device frames go out in the
// device's protocol over its link and the reply comes back as a Command result; file and
// printer commands go to LocalCommands; in the fiscal test mode the simulator answers.
// The same executor probes the fiscal devices (keep-alive) and says when one should be
// announced to the service or withdrawn.
class SerialExecutor : public QObject
{
    Q_OBJECT
public:
    // Any link may be null (then its devices are "not connected"); a null `localCommands`
    // refuses the file and printer commands. None is owned: the links and local commands must
    // outlive the executor. Commands that are still running when the executor goes end with
    // the generic error result (queued ones at once, a running one at its reply time-out).
    SerialExecutor(CommandLinks *serialPorts, CommandLinks *mobileBluetooth, CommandLinks *tcpLinks, CommandLinks *usbLinks,
                   LocalCommands *localCommands, ExecutorTimings timings = {}, QObject *parent = nullptr);
    ~SerialExecutor() override;

    // Queues the Ask behind the device's earlier commands and gives its Command result. Every
    // anticipated failure is a result with status "ERROR"; only an Ask field of the wrong type
    // (AskError) or a broken simulator table makes the task throw.
    QCoro::Task<CommandResult> handleAsk(QString serial, Ask ask);

    // True while any device has a command queued or running, keep-alive probes included.
    bool busy() const { return !inFlight.isEmpty(); }

    void updateDevices(const QList<DeviceRecord> &devices);
    void addOrUpdateDevice(const DeviceRecord &device);
    void removeDevice(const QString &serial);
    std::optional<DeviceRecord> device(const QString &serial) const;

    // "printec", "pay_terminal", or the lower-cased vendor ("datecs", "tremol", "direct", ...).
    static QString protocolOf(const DeviceRecord &device);

    // Keep-alive.
    void startKeepAlive();
    void stopKeepAlive();
    bool keepAliveRunning() const { return keepAliveTimer != nullptr; }
    static bool isProbed(const DeviceRecord &device);
    std::optional<bool> linkAlive(const QString &serial) const;
    void markAnswered(const QString &serial, const CommandResult &result);
    void markLost(const QString &serial);
    void resetAnnouncements();
    // serial id -> link alive, replaced as a whole on every change.
    Observable<QMap<QString, bool>> &linkStatus() { return linkStatusValue; }

    // Raised by the keep-alive: announce the device / withdraw it. Empty slots drop the event.
    std::function<void(const QString &serial, const DeviceRecord &device)> onRegister;
    std::function<void(const QString &serial)> onUnregister;

    // Result builders.
    static CommandResult _errorAck(const QString &serial, const QString &vendor);
    static CommandResult _notConnectedAck(const QString &serial, const QString &vendor);
    static CommandResult _notReadyAck(const QString &serial);

    // A file or printer command, wherever it was sent: such a command never becomes a frame.
    static bool _isNonSerialCommand(const QString &command);

    // Keep-alive probe of a protocol: command code and data bytes, or nothing.
    struct Probe
    {
        int cmd;
        QByteArray data;
    };
    static std::optional<Probe> _probeFor(const QString &protocol);

    // Answer wait of a Printec command.
    static std::chrono::milliseconds printecWait(const Ask &ask, bool keepAlive);

    int _nextIter(const QString &serial, const QString &protocol);

private:
    using Link = DeviceLink;

    // One lane per device: whether a command runs, and the commands waiting for their turn.
    struct Lane
    {
        bool running = false;
        std::deque<Pending<bool>> waiting;
    };

    QCoro::Task<CommandResult> _doExecute(QString serial, Ask ask);
    QCoro::Task<CommandResult> _runFrame(QString serial, DeviceRecord device, QString protocol, bool datecsX,
                                         bool keepAlive, Link link, QByteArray data, qint64 cmd);
    QCoro::Task<CommandResult> _executePrintec(QString serial, DeviceRecord device, Ask ask, QByteArray data,
                                               Link link, bool keepAlive);
    std::optional<Link> _chooseLink(const QString &serial, const DeviceRecord &device, bool keepAlive);
    void _releaseLane(const QString &serial);
    void _finishInFlight(const QString &serial);

    void _probeAll();
    QCoro::Task<void> _probeOne(QString serial, Probe probe);
    void _publishStatus();
    static QString _detail(const CommandResult &result);

    // The kinds of link in routing order: mobile Bluetooth, TCP, USB, serial lines.
    QList<CommandLinks *> routing;
    LocalCommands *localCommands;
    ExecutorTimings timings;

    QMap<QString, DeviceRecord> deviceTable;
    QHash<QString, int> sequenceBySerial;
    QHash<QString, Lane> lanes;
    QHash<QString, int> inFlight;
    QHash<QString, int> printecCounter;

    std::unique_ptr<QTimer> keepAliveTimer;
    QHash<QString, qint64> lastAnswerAt; // microseconds on the timings clock
    QMap<QString, bool> linkAliveBySerial;
    QHash<QString, int> missedProbes;
    QSet<QString> announced;
    Observable<QMap<QString, bool>> linkStatusValue;
};
