#include "server/ServiceConnection.h"

#include "common/TlsTrust.h"
#include "logging/DebugPrint.h"
#include "platform/Seam.h"
#include "server/FrameChannel.h"
#include "server/RequestPayloads.h"

#include <QRegularExpression>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

ServiceConnection::ServiceConnection(const QString &domain, const QString &user, const QString &pass,
                                     FrameChannel &channel, const ServiceTimings &timings, QObject *parent)
    : QObject(parent),
      domainName(normalizeDomain(domain)),
      user(user),
      pass(pass),
      channel(channel),
      timings(timings),
      random(QRandomGenerator::securelySeeded())
{
    reportTimer.setSingleShot(true);
    reportTimer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5% early
    connect(&reportTimer, &QTimer::timeout, this, [this] {
        reportedConnected = false;
        if (onConnectionChanged)
            onConnectionChanged(false);
    });
    reconnectTimer.setSingleShot(true);
    // The wait after a refused login is a floor the service relies on: it must not come early.
    reconnectTimer.setTimerType(Qt::PreciseTimer);
    connect(&reconnectTimer, &QTimer::timeout, this, [this] { _connect(); });
    // A peer that accepts the connection and then says nothing (before TLS, during it, or to the
    // upgrade request) would otherwise hold the opening, and with it every later reconnect, for ever.
    openTimer.setSingleShot(true);
    openTimer.setTimerType(Qt::PreciseTimer);
    connect(&openTimer, &QTimer::timeout, this, [this] {
        _openingEnded(openingSeq, u"Opening timed out after %1 s"_s.arg(ServiceTimings::secondsText(this->timings.openTimeout)));
    });
}

ServiceConnection::~ServiceConnection()
{
    disposed = true;
    QObject::disconnect(connectivitySubscription);
    // Sockets are children and die with us; their last signals must not reach a half-destroyed
    // connection. A coroutine still waiting for an opening is woken and finds us gone.
    for (QWebSocket *ws : findChildren<QWebSocket *>(Qt::FindDirectChildrenOnly))
        ws->disconnect(this);
    if (openingDone)
        openingDone->settle(false);
}

QString ServiceConnection::normalizeDomain(const QString &domain)
{
    static const QRegularExpression scheme(u"^https?://"_s);
    static const QRegularExpression trailingSlash(u"/$"_s);
    QString result = domain;
    const QRegularExpressionMatch schemeMatch = scheme.match(result);
    if (schemeMatch.hasMatch())
        result.remove(schemeMatch.capturedStart(), schemeMatch.capturedLength());
    const QRegularExpressionMatch slashMatch = trailingSlash.match(result);
    if (slashMatch.hasMatch())
        result.remove(slashMatch.capturedStart(), slashMatch.capturedLength());
    return result;
}

bool ServiceConnection::isConnected() const
{
    return loggedIn && socket && socket->isValid();
}

QCoro::Task<> ServiceConnection::init()
{
    connectivitySubscription = connect(&Seam<Connectivity>::get(), &Connectivity::changed, this,
                                       &ServiceConnection::_onConnectivityChanged);
    co_await _connect();
}

QCoro::Task<std::optional<QString>> ServiceConnection::tryLogin()
{
    const PendingResult<std::optional<QString>> waiter;
    authWaiter = waiter;
    const QPointer<ServiceConnection> self(this);
    _connect();
    const std::optional<std::optional<QString>> result = co_await waiter.wait(timings.loginTimeout);
    if (result)
        co_return *result;
    if (self)
        dispose();
    co_return u"Connection timed out — check server address."_s;
}

void ServiceConnection::_completeAuth(const std::optional<QString> &result)
{
    if (authWaiter)
        authWaiter->settle(result);
}

QCoro::Task<> ServiceConnection::_connect()
{
    if (disposed || connecting)
        co_return;
    if (!online) {
        debugPrint(u"[Socket] No network — retrying later anyway"_s);
        _scheduleReconnect();
        co_return;
    }
    const PendingResult<bool> attempt = _connectDirect();
    co_await attempt;
}

QWebSocket *ServiceConnection::_newWebSocket()
{
    auto *ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    ws->setSslConfiguration(TlsTrust::configuration());
    // A socket lives until its connection has ended; its end event is what drives the
    // reconnect, so it is never deleted before that event.
    connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
    return ws;
}

PendingResult<bool> ServiceConnection::_connectDirect()
{
    const QUrl url(u"wss://%1/fiscal"_s.arg(domainName));
    QWebSocket *ws = _newWebSocket();
    const int number = ++openingSeq;
    const PendingResult<bool> attempt;
    opening = ws;
    openingDone = attempt;
    connecting = true;
    // The opening is driven by its socket's signals and the service's own timer, never by a
    // waiting coroutine: whatever order its events come in, the first one ends it, and the limit
    // runs from here until then.
    openingWatchers = {
        connect(ws, &QWebSocket::connected, this, [this, number] { _openingEnded(number, std::nullopt); }),
        connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                [this, number, ws] { _openingEnded(number, ws->errorString()); }),
        // A refused opening reports its end before its error, whose text is the useful one:
        // the end counts only when no error follows.
        connect(ws, &QWebSocket::disconnected, this,
                [this, number, guard = QPointer<QWebSocket>(ws)] {
                    QTimer::singleShot(0, this, [this, number, guard] {
                        _openingEnded(number, guard ? guard->errorString() : u"Connection closed"_s);
                    });
                }),
    };
    openTimer.start(timings.openTimeout);
    ws->open(url);
    return attempt;
}

void ServiceConnection::_openingEnded(int number, std::optional<QString> error)
{
    if (!connecting || number != openingSeq)
        return;
    openTimer.stop();
    for (const QMetaObject::Connection &watcher : std::as_const(openingWatchers))
        QObject::disconnect(watcher);
    openingWatchers.clear();
    const QPointer<QWebSocket> ws = std::exchange(opening, nullptr);
    const std::optional<PendingResult<bool>> attempt = std::exchange(openingDone, std::nullopt);
    connecting = false;

    if (!error && (disposed || !ws)) {
        if (ws)
            ws->close();
        error = u"Connection abandoned"_s;
    }
    if (error) {
        // This may run inside one of the socket's own signals: it is let go from the event loop.
        if (ws)
            QTimer::singleShot(0, ws, [raw = ws.data()] {
                raw->abort();
                raw->deleteLater();
            });
        debugPrint(u"[Socket] Connect error: %1"_s.arg(*error));
        _completeAuth(u"Cannot reach server: %1"_s.arg(*error));
        _scheduleReconnect();
    } else {
        const QPointer<QWebSocket> previous = socket;
        const int seq = ++socketSeq;
        _setSocket(ws);
        _watchConnection(ws.data(), seq);
        // A connection that is being replaced has had its chance: it is closed so that the
        // service does not keep a second session open, and its late events are ignored by number.
        if (previous)
            previous->close();
        _login();
    }
    if (attempt)
        attempt->settle(true);
}

void ServiceConnection::_watchConnection(QWebSocket *ws, int seq)
{
    // QWebSocket has no ping interval of its own: ping from a timer, and a ping still
    // unanswered when the next one is due means a dead link.
    auto *pingTimer = new QTimer(ws);
    pingTimer->setInterval(timings.pingInterval);
    auto awaitingPong = std::make_shared<bool>(false);
    connect(pingTimer, &QTimer::timeout, ws, [ws, seq, awaitingPong] {
        if (*awaitingPong) {
            debugPrint(u"[Socket] No pong from socket #%1 since the last ping — closing it"_s.arg(seq));
            ws->abort();
            return;
        }
        *awaitingPong = true;
        ws->ping();
    });
    connect(ws, &QWebSocket::pong, ws, [awaitingPong] { *awaitingPong = false; });
    pingTimer->start();

    connect(ws, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        if (onFrame)
            onFrame(text);
    });
    connect(ws, &QWebSocket::binaryMessageReceived, this, &ServiceConnection::_onBinaryFrame);
    connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, ws, seq] {
        const QString error = ws->errorString();
        debugPrint(u"[Socket] WebSocket error: %1"_s.arg(error));
        _onDisconnected(seq, u"Connection error: %1"_s.arg(error));
    });
    connect(ws, &QWebSocket::disconnected, this, [this, ws, seq, pingTimer] {
        pingTimer->stop();
        debugPrint(u"[Socket] WebSocket closed (code: %1)"_s.arg(int(ws->closeCode())));
        _onDisconnected(seq, u"Connection closed by server."_s);
    });
}

void ServiceConnection::_login()
{
    const bool firstLogin = authWaiter && !authWaiter->isSettled();
    const int seq = socketSeq;
    const QPointer<ServiceConnection> self(this);
    channel.send(u"login"_s, RequestPayloads::loginPayload(domainName, user, pass), [this, self, seq, firstLogin](const std::optional<QString> &error, const auto &) {
        if (!self)
            return;
        if (socketSeq != seq) {
            debugPrint(u"[Socket] Ignoring login ack from stale socket #%1"_s.arg(seq));
            return;
        }
        if (!error) {
            debugPrint(u"[Socket] Login success"_s);
            _setConnected(true);
            _completeAuth(std::nullopt);
            _resetReconnectBackoff();
            if (onLoginSuccess)
                onLoginSuccess();
            return;
        }
        debugPrint(u"[Socket] Login failed: %1"_s.arg(*error));
        _completeAuth(_loginErrorText(*error));
        const bool fatal = _isFatalLoginError(*error);
        if (firstLogin && fatal) {
            dispose();
            return;
        }
        _closeCurrentSocket(fatal ? timings.fatalLoginRetry : 0ms);
    });
}

QString ServiceConnection::_loginErrorText(const QString &error)
{
    if (error == u"Wrong or inactive domain"_s)
        return u"Unknown or inactive domain."_s;
    if (error == u"Wrong user or password"_s)
        return u"Invalid username or password."_s;
    if (error == u"Login failed"_s)
        return u"Server error during login — try again later."_s;
    return error;
}

bool ServiceConnection::_isFatalLoginError(const QString &error)
{
    return error == u"Wrong or inactive domain"_s || error == u"Wrong user or password"_s;
}

void ServiceConnection::_closeCurrentSocket(milliseconds minDelay)
{
    if (minDelay > 0ms)
        minNextDelay = minDelay;
    if (socket)
        socket->close();
}

void ServiceConnection::_onDisconnected(int seq, const QString &reason)
{
    if (seq != socketSeq) {
        debugPrint(u"[Socket] Ignoring event from stale socket #%1"_s.arg(seq));
        return;
    }
    // A broken connection reports both an error and its close; the first one handles the end,
    // so one lost connection schedules one reconnect.
    if (seq == endedSeq)
        return;
    endedSeq = seq;
    _completeAuth(reason);
    channel.flushPendingAcks();
    _setConnected(false);
    _scheduleReconnect();
}

void ServiceConnection::_setConnected(bool value)
{
    loggedIn = value;
    if (value) {
        reportTimer.stop();
        if (!reportedConnected) {
            reportedConnected = true;
            if (onConnectionChanged)
                onConnectionChanged(true);
        }
    } else if (reportedConnected) {
        reportTimer.start(timings.lostLinkReport);
    }
}

ServiceConnection::milliseconds ServiceConnection::backoffDelay(int attempt, double r, milliseconds unit)
{
    const int exponent = std::clamp(attempt, 0, 5);
    const double base = std::min(double(1 << exponent), 30.0) * double(unit.count());
    return milliseconds(std::llround(base * (r * 0.4 + 0.8)));
}

void ServiceConnection::_scheduleReconnect()
{
    if (disposed)
        return;
    reconnectTimer.stop();
    milliseconds delay = backoffDelay(reconnectAttempt, random.generateDouble(), timings.backoffUnit);
    if (minNextDelay > delay)
        delay = minNextDelay;
    minNextDelay = 0ms;
    ++reconnectAttempt;
    debugPrint(u"[Socket] Reconnect in %1ms (attempt %2)"_s.arg(delay.count()).arg(reconnectAttempt));
    reconnectTimer.start(delay);
}

void ServiceConnection::_resetReconnectBackoff()
{
    reconnectAttempt = 0;
    minNextDelay = 0ms;
}

void ServiceConnection::_onConnectivityChanged(const QList<Connectivity::Kind> &kinds)
{
    const bool present = Connectivity::isOnline(kinds);
    debugPrint(u"[Socket] Network: %1"_s.arg(present ? u"online"_s : u"offline"_s));
    if (!present) {
        online = false;
        reconnectTimer.stop();
        return;
    }
    if (online)
        return;
    online = true;
    if (!reportedConnected) {
        reconnectAttempt = 0;
        reconnectTimer.stop();
        _connect();
    }
}

void ServiceConnection::dispose()
{
    if (disposed)
        return;
    disposed = true;
    QObject::disconnect(connectivitySubscription);
    reconnectTimer.stop();
    reportTimer.stop();
    if (connecting)
        _openingEnded(openingSeq, u"Connection abandoned"_s);
    // The socket's end event still arrives and answers waiting requests with "disconnected".
    if (QWebSocket *ws = socket) {
        _setSocket(nullptr);
        ws->close();
    }
}

void ServiceConnection::_setSocket(QWebSocket *ws)
{
    socket = ws;
    channel.setSocket(ws);
}

void ServiceConnection::_onBinaryFrame(const QByteArray &bytes)
{
    // The service speaks text frames only.
    debugPrint(u"[Socket] RAW ← <binary message, %1 bytes, ignored>"_s.arg(bytes.size()));
}
