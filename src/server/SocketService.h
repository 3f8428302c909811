#pragma once

#include "common/Records.h"
#include "server/AskDispatcher.h"
#include "server/FrameChannel.h"
#include "server/ServiceConnection.h"
#include "server/ServiceTimings.h"

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

// What became of one EDI file sent to the service.
struct EdiSendOutcome
{
    bool answered = false; // the service decided on the file (took it or refused it)
    QVariantMap data;      // the acknowledgement's data; empty when there was none
    std::optional<QString> error;
    bool ok = false;       // the service took the file
};

// The bridge's one link to the cloud service: a WebSocket over TLS to wss://{domain}/fiscal
// that logs in on every new connection, keeps itself alive with pings, reconnects with a
// randomised exponential back-off, and speaks the service's JSON frames: the bridge's requests
// with their acknowledgements, and the service's Asks, each answered exactly once.
//
// This is the face the rest of the bridge uses; the work is done by the connection
// (ServiceConnection), the frame channel (FrameChannel), the Ask dispatcher (AskDispatcher) and
// the request payloads (RequestPayloads).
//
// Two uses: the login screen makes one, calls tryLogin() once and disposes it; the home
// controller fills the callback slots, calls init() and keeps it until logout.
//
// Callback slots run on the event loop from inside the service's own handling of a socket
// event. They may call dispose(), but must not delete the service; use deleteLater().
class SocketService : public QObject
{
    Q_OBJECT
public:
    using milliseconds = std::chrono::milliseconds;
    using Timings = ServiceTimings;

    // Stores the account; `domain` is normalised (scheme and one trailing slash removed).
    // Nothing connects yet.
    SocketService(const QString &domain, const QString &user, const QString &pass, QObject *parent = nullptr);
    SocketService(const QString &domain, const QString &user, const QString &pass, const Timings &timings,
                  QObject *parent = nullptr);
    ~SocketService() override;

    // --- Callback slots, filled by the owner before init(); an empty slot drops the event.
    // The reported link state changed: true at once after a login, false one second after
    // the link was lost (a link that is back within that second is never reported lost).
    std::function<void(bool connected)> onConnectionChanged;
    // After every accepted login (the first and every reconnect).
    std::function<void()> onLoginSuccess;
    // Every Ask from the service. The pending result is answered to the service once, within
    // the Ask's time budget; a thrown std::exception is answered as a failure.
    AskDispatcher::AskHandler onAsk;

    // --- Life
    // Follows the OS's connectivity and makes the first connection attempt; completes once
    // that attempt has been made (opened and login sent, or failed and a retry scheduled).
    QCoro::Task<> init() { return connection.init(); }
    // One login attempt for the login screen: nothing when accepted, else the text to show.
    // The caller disposes the object afterwards in every case.
    QCoro::Task<std::optional<QString>> tryLogin() { return connection.tryLogin(); }
    // Ends the object for good: no reconnect is ever scheduled again. Safe to call twice.
    void dispose() { connection.dispose(); }

    // The current connection is open and its login was accepted.
    bool isConnected() const { return connection.isConnected(); }
    QString domain() const { return connection.domain(); }

    // --- Requests; each one counts only its first outcome.
    // True when the service acknowledged without error within the request time-out.
    QCoro::Task<bool> registerDeviceAsync(DeviceRecord record);
    QCoro::Task<bool> unregisterDeviceAsync(QString serialId);
    QCoro::Task<EdiSendOutcome> sendEdiAsync(DeviceRecord record, QString fileName, QByteArray bytes);
    // The account's devices as the service knows them (each with at least serial, name,
    // active), or nothing when not connected, refused or unanswered.
    QCoro::Task<std::optional<QList<QVariantMap>>> fetchDeviceNamesAsync();

    // --- State for status displays and tests
    int connectionNumber() const { return connection.connectionNumber(); }
    int reconnectAttempts() const { return connection.reconnectAttempts(); }
    bool isReconnectScheduled() const { return connection.isReconnectScheduled(); }
    bool isOpening() const { return connection.isOpening(); }
    bool isDisposed() const { return connection.isDisposed(); }

private:
    // The fuzz target of the frame path hands frames to _onFrame directly.
    friend class SocketFrameFuzz;

    // A device request ("register", "unregister"): true when acknowledged without error in
    // time; `label` names it in the log.
    QCoro::Task<bool> _deviceRequest(QString event, OrderedJson data, QString label, QString serialId);
    void _onFrame(const QString &text);

    Timings timings;
    FrameChannel channel;
    AskDispatcher asks;
    ServiceConnection connection;
};
