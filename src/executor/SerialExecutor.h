#pragma once

#include "common/Observable.h"
#include "common/PendingResult.h"
#include "common/Records.h"
#include "executor/AskFields.h"
#include "executor/ExecutorTimings.h"
#include "executor/KeepAlive.h"
#include "executor/framing/Discovery.h"
#include "links/DeviceLinks.h"
#include "executor/Response.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>

#include <deque>
#include <functional>
#include <optional>

class CommandLinks;
class LocalCommands;
class ReplyStream;

// Runs the service's commands (Asks) on the local devices. Commands for one device run strictly
// one after another; commands for different devices overlap. Device frames go out in the
// device's protocol over its link and the reply comes back as a Command result; file and
// printer commands go to LocalCommands; in the fiscal test mode the simulator answers.
// The same executor probes the fiscal devices through its KeepAlive, which says when one should
// be announced to the service or withdrawn.
class SerialExecutor : public QObject
{
    Q_OBJECT
public:
    // `links`: the kinds of link in routing order (mobile Bluetooth, TCP, USB, then serial lines
    // with desktop Bluetooth channels); a device goes to the first kind that routes it, and a
    // device that no kind routes is "not connected". Null entries are left out. A null
    // `localCommands` refuses the file and printer commands. None is owned: the links and local
    // commands must outlive the executor. Commands that are still running when the executor goes
    // end with the generic error result (queued ones at once, a running one at its reply
    // time-out).
    SerialExecutor(QList<CommandLinks *> links, LocalCommands *localCommands, ExecutorTimings timings = {},
                   QObject *parent = nullptr);
    ~SerialExecutor() override;

    // Queues the Ask behind the device's earlier commands and gives its Command result. Every
    // anticipated failure is a result with status "ERROR"; only an Ask field of the wrong type
    // (AskError) or a broken simulator table makes the task throw.
    QCoro::Task<CommandResult> handleAsk(QString serial, Ask ask);

    // True while any device has a command queued or running, keep-alive probes included; a
    // command keeps the executor busy until it ends, even when its device was removed meanwhile.
    bool busy() const;

    void updateDevices(const QList<DeviceRecord> &devices);
    void addOrUpdateDevice(const DeviceRecord &device);
    void removeDevice(const QString &serial);
    std::optional<DeviceRecord> device(const QString &serial) const;

    // "printec", "pay_terminal", or the lower-cased vendor ("datecs", "tremol", "direct", ...).
    static QString protocolOf(const DeviceRecord &device);

    // Keep-alive (KeepAlive does the work).
    void startKeepAlive() { probing.start(); }
    void stopKeepAlive() { probing.stop(); }
    bool keepAliveRunning() const { return probing.running(); }
    // A probe command exists for the device's protocol.
    static bool isProbed(const DeviceRecord &device);
    std::optional<bool> linkAlive(const QString &serial) const { return probing.linkAlive(serial); }
    void markAnswered(const QString &serial, const CommandResult &result) { probing.markAnswered(serial, result); }
    void markLost(const QString &serial) { probing.markLost(serial); }
    void resetAnnouncements() { probing.resetAnnouncements(); }
    // serial id -> link alive, replaced as a whole on every change.
    Observable<QMap<QString, bool>> &linkStatus() { return probing.linkStatus(); }

    // Raised by the keep-alive: announce the device / withdraw it. Empty slots drop the event.
    std::function<void(const QString &serial, const DeviceRecord &device)> onRegister;
    std::function<void(const QString &serial)> onUnregister;

    // A file or printer command, wherever it was sent: such a command never becomes a frame.
    static bool _isNonSerialCommand(const QString &command);

    // The device prober's frame for a probe protocol ("datecs", "datecsX", "tremol",
    // "pay_terminal", "printec"), and the model it reads from what a line answered.
    static std::optional<QByteArray> discoveryFrame(const QString &protocol, QString *error = nullptr)
    {
        return DiscoveryFraming::frame(protocol, error);
    }
    static std::optional<QString> identifyModel(const QString &protocol, const QByteArray &received)
    {
        return DiscoveryFraming::identify(protocol, received);
    }

    // Answer wait of a Printec command.
    static std::chrono::milliseconds printecWait(const Ask &ask, bool keepAlive);

private:
    friend class TestSerialExecutor;

    using Link = DeviceLink;

    // Everything the executor keeps of one device. A lane exists while its device is configured,
    // while a command for it is queued or running, and while it holds a sequence number or a
    // Printec counter; a removed device's lane stays until its last command has ended.
    struct Lane
    {
        std::optional<DeviceRecord> record; // absent: not in the device table
        std::optional<int> sequence;        // SEQ of the device's last written frame
        bool running = false;               // a command holds the lane
        std::deque<PendingResult<bool>> waiting;
        int inFlight = 0;                   // commands queued or running, probes included
        int printecCounter = 0;             // number of the last Printec handshake, 0 before the first

        bool holdsNothing() const { return !record && !sequence && !running && inFlight == 0 && printecCounter == 0; }
    };

    // The SEQ the device's next frame gets; _nextIter also takes it. The stored number moves on
    // only with a frame that is written.
    int _peekIter(const QString &serial, const QString &protocol) const;
    int _nextIter(const QString &serial, const QString &protocol);
    QCoro::Task<CommandResult> _doExecute(QString serial, Ask ask);
    QCoro::Task<CommandResult> _runFrame(QString serial, DeviceRecord device, QString protocol, bool datecsX,
                                         bool keepAlive, Link link, QByteArray data, qint64 cmd);
    QCoro::Task<CommandResult> _executePrintec(QString serial, DeviceRecord device, Ask ask, QByteArray data,
                                               Link link, bool keepAlive);
    std::optional<Link> _chooseLink(const QString &serial, const DeviceRecord &device, bool keepAlive);
    // Ends a command's hold on its lane: the next waiting command gets the turn, and a lane left
    // holding nothing goes.
    void _releaseLane(const QString &serial);
    void _dropIfEmpty(const QString &serial);
    QMap<QString, DeviceRecord> _deviceTable() const;
    bool _isConfigured(const QString &serial) const;

    // The kinds of link in routing order.
    QList<CommandLinks *> routing;
    LocalCommands *localCommands;
    ExecutorTimings timings;

    // serial id -> its lane; the map's order is the device table's order.
    QMap<QString, Lane> lanes;

    KeepAlive probing;
};
