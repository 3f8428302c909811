#pragma once

#include "common/PendingResult.h"
#include "platform/Connectivity.h"
#include "server/ServiceTimings.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class FrameChannel;
class QWebSocket;

// The connection to wss://{domain}/fiscal: opening it within its time limit over TLS, pinging
// it, logging in on every new connection, reconnecting with a randomised exponential back-off,
// and following the OS's connectivity. At most one connection is current; events of a replaced
// one are recognised by its number and ignored. The current connection's frames go out through
// the frame channel, which this object keeps pointed at it.
//
// Callback slots run on the event loop from inside the object's own handling of a socket event.
class ServiceConnection : public QObject
{
    Q_OBJECT
public:
    using milliseconds = std::chrono::milliseconds;

    // `domain` is normalised; `channel` and `timings` outlive this object. Nothing connects yet.
    ServiceConnection(const QString &domain, const QString &user, const QString &pass, FrameChannel &channel,
                      const ServiceTimings &timings, QObject *parent = nullptr);
    ~ServiceConnection() override;

    // --- Callback slots; an empty slot drops the event.
    // The reported link state changed: true at once after a login, false one second after the
    // link was lost (a link that is back within that second is never reported lost).
    std::function<void(bool connected)> onConnectionChanged;
    // After every accepted login.
    std::function<void()> onLoginSuccess;
    // A text frame arrived on the current connection.
    std::function<void(const QString &text)> onFrame;

    // Follows the OS's connectivity and makes the first connection attempt; completes once that
    // attempt has been made.
    QCoro::Task<> init();
    // One login attempt: nothing when accepted, else the text to show.
    QCoro::Task<std::optional<QString>> tryLogin();
    // Ends the object for good: no reconnect is ever scheduled again. Safe to call twice.
    void dispose();

    bool isConnected() const;
    QString domain() const { return domainName; }
    int connectionNumber() const { return socketSeq; }
    int reconnectAttempts() const { return reconnectAttempt; }
    bool isReconnectScheduled() const { return reconnectTimer.isActive(); }
    bool isOpening() const { return connecting; }
    bool isDisposed() const { return disposed; }

    static QString normalizeDomain(const QString &domain);
    // The delay before reconnect number `attempt` (0-based) for a random r in [0, 1).
    static milliseconds backoffDelay(int attempt, double r, milliseconds unit = std::chrono::seconds(1));

private:
    void _completeAuth(const std::optional<QString> &result);
    QCoro::Task<> _connect();
    // Starts an opening; settled once its outcome has been handled.
    PendingResult<bool> _connectDirect();
    // The first outcome of opening `number` (nothing: opened); later ones and those of other
    // openings do nothing.
    void _openingEnded(int number, std::optional<QString> error);
    QWebSocket *_newWebSocket();
    void _watchConnection(QWebSocket *ws, int seq);
    void _setSocket(QWebSocket *ws);
    void _login();
    static QString _loginErrorText(const QString &error);
    static bool _isFatalLoginError(const QString &error);
    void _closeCurrentSocket(milliseconds minDelay);
    void _onDisconnected(int seq, const QString &reason);
    void _onBinaryFrame(const QByteArray &bytes);
    void _setConnected(bool value);
    void _scheduleReconnect();
    void _resetReconnectBackoff();
    void _onConnectivityChanged(const QList<Connectivity::Kind> &kinds);

    // Settings
    QString domainName;
    QString user;
    QString pass;
    FrameChannel &channel;
    const ServiceTimings &timings;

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
};
