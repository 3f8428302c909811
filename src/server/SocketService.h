#pragma once

#include "common/OrderedJson.h"
#include "common/PendingResult.h"
#include "common/Records.h"
#include "platform/Connectivity.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QWebSocket;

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

    // Every wait of the link. The defaults are the production values; tests shorten them.
    struct Timings
    {
        milliseconds pingInterval{20'000};       // a ping still unanswered at the next one closes the link
        milliseconds openTimeout{20'000};        // an opening (TCP, TLS, upgrade) not done by then is given up
        milliseconds loginTimeout{10'000};       // tryLogin gives up after this
        milliseconds lostLinkReport{1'000};      // a lost link is reported this much later
        milliseconds backoffUnit{1'000};         // reconnect delays: 1, 2, 4, 8, 16, 30, 30, … units
        milliseconds fatalLoginRetry{30'000};    // the earliest retry after a refused login
        milliseconds askHeartbeat{10'000};       // "busy" frames while an Ask is worked on
        milliseconds minAskBudget{900'000};      // an Ask's budget is never shorter than this
        milliseconds requestTimeout{8'000};      // register, unregister, names
        milliseconds ediTimeout{60'000};         // edi
    };

    // Called with the error text (nothing on success) and the acknowledgement's data object
    // (nothing when absent or not an object).
    using AckCallback =
        std::function<void(const std::optional<QString> &error, const std::optional<QVariantMap> &data)>;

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
    std::function<QCoro::Task<CommandResult>(const QString &serialId, const Ask &ask)> onAsk;

    // --- Life
    // Follows the OS's connectivity and makes the first connection attempt; completes once
    // that attempt has been made (opened and login sent, or failed and a retry scheduled).
    QCoro::Task<> init();
    // One login attempt for the login screen: nothing when accepted, else the text to show.
    // The caller disposes the object afterwards in every case.
    QCoro::Task<std::optional<QString>> tryLogin();
    // Ends the object for good: no reconnect is ever scheduled again. Safe to call twice.
    void dispose();

    // The current connection is open and its login was accepted.
    bool isConnected() const;
    QString domain() const { return domainName; }

    // --- Requests; each one counts only its first outcome.
    // True when the service acknowledged without error within the request time-out.
    QCoro::Task<bool> registerDeviceAsync(DeviceRecord record);
    QCoro::Task<bool> unregisterDeviceAsync(QString serialId);
    QCoro::Task<EdiSendOutcome> sendEdiAsync(DeviceRecord record, QString fileName, QByteArray bytes);
    // The account's devices as the service knows them (each with at least serial, name,
    // active), or nothing when not connected, refused or unanswered.
    QCoro::Task<std::optional<QList<QVariantMap>>> fetchDeviceNamesAsync();

    // --- Pure helpers
    static QString normalizeDomain(const QString &domain);
    // The vendor the service is told for a device; nothing when a fiscal device has none.
    static std::optional<QString> vendorFor(const DeviceRecord &record);
    // The data of a "register" request for a device, members in the service's order.
    OrderedJson registerPayload(const DeviceRecord &record) const;
    // How long an Ask may take: its `timeout` in whole seconds, but never less than `floor`
    // and never more than maxAskBudget.
    static milliseconds askBudgetFor(const Ask &ask, milliseconds floor = std::chrono::seconds(900));
    // The delay before reconnect number `attempt` (0-based) for a random r in [0, 1).
    static milliseconds backoffDelay(int attempt, double r, milliseconds unit = std::chrono::seconds(1));
    // The longest Ask budget (the longest a Qt timer can wait); larger timeouts are cut to it.
    static constexpr milliseconds maxAskBudget{std::chrono::hours(24 * 24)};

    // --- State for status displays and tests
    int connectionNumber() const { return socketSeq; }
    int reconnectAttempts() const { return reconnectAttempt; }
    bool isReconnectScheduled() const { return reconnectTimer.isActive(); }
    bool isOpening() const { return connecting; }
    bool isDisposed() const { return disposed; }

private:
    // The fuzz target of the frame path hands frames to _onFrame directly.
    friend class SocketFrameFuzz;

    struct AskReply;

    void _completeAuth(const std::optional<QString> &result);
    QCoro::Task<> _connect();
    // Starts an opening; settled once its outcome has been handled.
    PendingResult<bool> _connectDirect();
    // The first outcome of opening `number` (nothing: opened); later ones and those of other
    // openings do nothing.
    void _openingEnded(int number, std::optional<QString> error);
    QWebSocket *_newWebSocket();
    void _watchConnection(QWebSocket *ws, int seq);
    void _login();
    static QString _loginErrorText(const QString &error);
    static bool _isFatalLoginError(const QString &error);
    void _closeCurrentSocket(milliseconds minDelay);
    void _onDisconnected(int seq, const QString &reason);
    void _setConnected(bool value);
    void _scheduleReconnect();
    void _resetReconnectBackoff();
    void _onConnectivityChanged(const QList<Connectivity::Kind> &kinds);

    void _send(const QString &event, const OrderedJson &data, AckCallback callback = {});
    void _onFrame(const QString &text);
    void _onBinaryFrame(const QByteArray &bytes);
    void _handleAck(const QString &id, const QJsonObject &frame);
    void _handleAsk(const QString &id, const QJsonObject &frame);
    QCoro::Task<> _runAsk(QString id, QString serial, Ask ask, std::shared_ptr<AskReply> reply);
    void _reply(const std::shared_ptr<AskReply> &reply, const std::optional<QString> &error,
                const QVariantMap &data);
    void _sendAck(const QString &id, const QVariantMap &data, const std::optional<QString> &error);
    static QVariantMap _askErrorPayload(const QString &serial);
    void _flushPendingAcks();
    void timerEvent(QTimerEvent *event) override;

    // Settings
    QString domainName;
    QString user;
    QString pass;
    Timings timings;

    // The heartbeat and budget timers of the Asks in work, by timer id. Plain timer ids rather
    // than a QTimer pair per Ask: an Ask costs no objects, connections or deferred deletes.
    QHash<int, std::shared_ptr<AskReply>> askTimers;

    // Connection
    QPointer<QWebSocket> socket;  // the current connection
    QPointer<QWebSocket> opening; // a connection being opened, not yet current
    QList<QMetaObject::Connection> openingWatchers;
    std::optional<PendingResult<bool>> openingDone;
    QTimer openTimer;  // the opening's limit; runs exactly while `connecting`
    int openingSeq = 0;
    int socketSeq = 0;
    int endedSeq = 0; // the last connection whose end was already handled
    bool connecting = false;
    bool loggedIn = false;
    bool reportedConnected = false;
    QTimer reportTimer;
    bool disposed = false;
    bool online = true;
    QMetaObject::Connection connectivitySubscription;
    std::optional<PendingResult<std::optional<QString>>> authWaiter;
    QTimer reconnectTimer;
    int reconnectAttempt = 0;
    milliseconds minNextDelay{0};
    QRandomGenerator random;

    // Frames
    quint64 frameSeq = 0;
    std::map<quint64, AckCallback> pendingAcks; // by request number, so flushing keeps send order
};
