#include "server/SocketService.h"

#include "common/CommandResultJson.h"
#include "common/TlsTrust.h"
#include "logging/DebugPrint.h"
#include "platform/OffLoop.h"
#include "platform/Seam.h"
#include "server/IncomingFrame.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimerEvent>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <cmath>
#include <exception>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr int rawLogLimit = 300;

QString jsonText(const QJsonValue &value)
{
    return QString::fromUtf8(OrderedJson::encodeValue(value));
}

// How a member of a received frame is printed in the log: texts as they are, absent or null
// as "null", anything else as its JSON.
QString printable(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isUndefined() || value.isNull())
        return u"null"_s;
    return jsonText(value);
}

// A text member of a received frame. Members of another type count as absent: the service
// only ever sends texts there.
std::optional<QString> textMember(const QJsonObject &frame, const QString &key)
{
    const QJsonValue value = frame.value(key);
    if (value.isString())
        return value.toString();
    return std::nullopt;
}

bool isPresent(const DeviceRecord &record, const QString &key)
{
    const auto it = record.constFind(key);
    return it != record.constEnd() && !it->isNull();
}

QJsonValue jsonOf(const QVariant &value)
{
    return value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue::fromVariant(value);
}

QString secondsText(std::chrono::milliseconds duration)
{
    return QString::number(static_cast<double>(duration.count()) / 1000.0);
}

} // namespace

// One Ask in work: its heartbeat, its budget and whether it has been answered.
struct SocketService::AskReply
{
    QString id;
    QString serial;
    bool replied = false;
    int heartbeatTimer = 0;
    int budgetTimer = 0;
    milliseconds budget{0};
};

SocketService::SocketService(const QString &domain, const QString &user, const QString &pass, QObject *parent)
    : SocketService(domain, user, pass, Timings{}, parent)
{
}

SocketService::SocketService(const QString &domain, const QString &user, const QString &pass,
                             const Timings &timings, QObject *parent)
    : QObject(parent),
      domainName(normalizeDomain(domain)),
      user(user),
      pass(pass),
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
        _openingEnded(openingSeq, u"Opening timed out after %1 s"_s.arg(secondsText(this->timings.openTimeout)));
    });
}

SocketService::~SocketService()
{
    disposed = true;
    QObject::disconnect(connectivitySubscription);
    // Sockets are children and die with us; their last signals must not reach a half-destroyed
    // service. A coroutine still waiting for an opening is woken and finds us gone.
    for (QWebSocket *ws : findChildren<QWebSocket *>(Qt::FindDirectChildrenOnly))
        ws->disconnect(this);
    if (openingDone)
        openingDone->settle(false);
}

QString SocketService::normalizeDomain(const QString &domain)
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

bool SocketService::isConnected() const
{
    return loggedIn && socket && socket->isValid();
}

// ---------------------------------------------------------------------------------------------
// Connection, login and reconnect

QCoro::Task<> SocketService::init()
{
    connectivitySubscription = connect(&Seam<Connectivity>::get(), &Connectivity::changed, this,
                                       &SocketService::_onConnectivityChanged);
    co_await _connect();
}

QCoro::Task<std::optional<QString>> SocketService::tryLogin()
{
    const PendingResult<std::optional<QString>> waiter;
    authWaiter = waiter;
    const QPointer<SocketService> self(this);
    _connect();
    const std::optional<std::optional<QString>> result = co_await waiter.wait(timings.loginTimeout);
    if (result)
        co_return *result;
    if (self)
        dispose();
    co_return u"Connection timed out — check server address."_s;
}

void SocketService::_completeAuth(const std::optional<QString> &result)
{
    if (authWaiter)
        authWaiter->settle(result);
}

QCoro::Task<> SocketService::_connect()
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

QWebSocket *SocketService::_newWebSocket()
{
    auto *ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    ws->setSslConfiguration(TlsTrust::configuration());
    // A socket lives until its connection has ended; its end event is what drives the
    // reconnect, so it is never deleted before that event.
    connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
    return ws;
}

PendingResult<bool> SocketService::_connectDirect()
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

void SocketService::_openingEnded(int number, std::optional<QString> error)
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
        socket = ws;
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

void SocketService::_watchConnection(QWebSocket *ws, int seq)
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

    connect(ws, &QWebSocket::textMessageReceived, this, &SocketService::_onFrame);
    connect(ws, &QWebSocket::binaryMessageReceived, this, &SocketService::_onBinaryFrame);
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

void SocketService::_login()
{
    const bool firstLogin = authWaiter && !authWaiter->isSettled();
    const int seq = socketSeq;
    const QPointer<SocketService> self(this);
    const OrderedJson data = OrderedJson().add(u"domain"_s, domainName).add(u"user"_s, user).add(u"pass"_s, pass);
    _send(u"login"_s, data, [this, self, seq, firstLogin](const std::optional<QString> &error, const auto &) {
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

QString SocketService::_loginErrorText(const QString &error)
{
    if (error == u"Wrong or inactive domain"_s)
        return u"Unknown or inactive domain."_s;
    if (error == u"Wrong user or password"_s)
        return u"Invalid username or password."_s;
    if (error == u"Login failed"_s)
        return u"Server error during login — try again later."_s;
    return error;
}

bool SocketService::_isFatalLoginError(const QString &error)
{
    return error == u"Wrong or inactive domain"_s || error == u"Wrong user or password"_s;
}

void SocketService::_closeCurrentSocket(milliseconds minDelay)
{
    if (minDelay > 0ms)
        minNextDelay = minDelay;
    if (socket)
        socket->close();
}

void SocketService::_onDisconnected(int seq, const QString &reason)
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
    _flushPendingAcks();
    _setConnected(false);
    _scheduleReconnect();
}

void SocketService::_setConnected(bool value)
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

SocketService::milliseconds SocketService::backoffDelay(int attempt, double r, milliseconds unit)
{
    const int exponent = std::clamp(attempt, 0, 5);
    const double base = std::min(double(1 << exponent), 30.0) * double(unit.count());
    return milliseconds(std::llround(base * (r * 0.4 + 0.8)));
}

void SocketService::_scheduleReconnect()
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

void SocketService::_resetReconnectBackoff()
{
    reconnectAttempt = 0;
    minNextDelay = 0ms;
}

void SocketService::_onConnectivityChanged(const QList<Connectivity::Kind> &kinds)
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

void SocketService::dispose()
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
        socket = nullptr;
        ws->close();
    }
}

// ---------------------------------------------------------------------------------------------
// Frames

void SocketService::_send(const QString &event, const OrderedJson &data, AckCallback callback)
{
    if (!socket || !socket->isValid()) {
        if (callback)
            callback(u"not connected"_s, std::nullopt);
        return;
    }
    const quint64 number = ++frameSeq;
    const QString id = u"C"_s + QString::number(number);
    if (callback)
        pendingAcks.emplace(number, std::move(callback));
    const QByteArray frame = OrderedJson().add(u"id"_s, id).add(u"event"_s, event).add(u"data"_s, data).toJson();
    socket->sendTextMessage(QString::fromUtf8(frame));
}

void SocketService::_onBinaryFrame(const QByteArray &bytes)
{
    // The service speaks text frames only.
    debugPrint(u"[Socket] RAW ← <binary message, %1 bytes, ignored>"_s.arg(bytes.size()));
}

void SocketService::_onFrame(const QString &text)
{
    QString shown = text;
    if (shown.size() > rawLogLimit) {
        shown.truncate(rawLogLimit);
        if (shown.back().isHighSurrogate())
            shown.chop(1);
        shown += u"…"_s;
    }
    debugPrint(u"[Socket] RAW ← %1"_s.arg(shown));

    QJsonParseError parseError;
    const QJsonDocument document = readIncomingFrame(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        const QString reason =
            parseError.error != QJsonParseError::NoError ? parseError.errorString() : u"not a JSON object"_s;
        debugPrint(u"[Socket] Bad frame, not JSON: %1"_s.arg(reason));
        return;
    }
    const QJsonObject frame = document.object();
    const std::optional<QString> id = textMember(frame, u"id"_s);
    const std::optional<QString> event = textMember(frame, u"event"_s);
    if (event == u"ack"_s) {
        _handleAck(id.value_or(QString()), frame);
    } else if (event == u"ask"_s) {
        _handleAsk(id.value_or(QString()), frame);
    } else {
        const QString name = event.value_or(u"null"_s);
        debugPrint(u"[Socket] Unknown event from server: %1"_s.arg(name));
        if (id)
            _sendAck(*id, {}, u"Unknown event: %1"_s.arg(name));
    }
}

void SocketService::_handleAck(const QString &id, const QJsonObject &frame)
{
    if (id.isEmpty()) {
        debugPrint(u"[Socket] ACK without id — dropped"_s);
        return;
    }
    bool ok = false;
    const quint64 number = id.startsWith(u'C') ? id.mid(1).toULongLong(&ok) : 0;
    const auto it = ok && id == u"C"_s + QString::number(number) ? pendingAcks.find(number) : pendingAcks.end();
    if (it == pendingAcks.end()) {
        debugPrint(u"[Socket] ACK %1 has no pending request (late or duplicate)"_s.arg(id));
        return;
    }
    const AckCallback callback = std::move(it->second);
    pendingAcks.erase(it);

    const QJsonValue errorValue = frame.value(u"error"_s);
    std::optional<QString> error;
    if (errorValue.isString())
        error = errorValue.toString();
    else if (!errorValue.isNull() && !errorValue.isUndefined())
        error = jsonText(errorValue); // an error of another shape is still an error
    const QJsonValue dataValue = frame.value(u"data"_s);
    std::optional<QVariantMap> data;
    if (dataValue.isObject())
        data = dataValue.toObject().toVariantMap();
    callback(error, data);
}

void SocketService::_sendAck(const QString &id, const QVariantMap &data, const std::optional<QString> &error)
{
    if (!socket || !socket->isValid()) {
        debugPrint(u"[Socket] Cannot ack %1 — socket closed"_s.arg(id));
        return;
    }
    const QByteArray frame = OrderedJson()
                                 .add(u"id"_s, id)
                                 .add(u"event"_s, u"ack"_s)
                                 .add(u"error"_s, error ? QJsonValue(*error) : QJsonValue(QJsonValue::Null))
                                 .addRaw(u"data"_s, CommandResultJson::write(data))
                                 .toJson();
    socket->sendTextMessage(QString::fromUtf8(frame));
    // The answer leaves now rather than on the next turn of the event loop.
    socket->flush();
}

void SocketService::_flushPendingAcks()
{
    if (pendingAcks.empty())
        return;
    const std::map<quint64, AckCallback> waiting = std::move(pendingAcks);
    pendingAcks.clear();
    for (const auto &[number, callback] : waiting) {
        try {
            callback(u"disconnected"_s, std::nullopt);
        } catch (...) {
            // One failing waiter must not keep the others from hearing about the disconnect.
        }
    }
}

QVariantMap SocketService::_askErrorPayload(const QString &serial)
{
    return {
        {u"protocol"_s, 1.1},
        {u"answer"_s, u"{}"_s},
        {u"status"_s, u"ERROR"_s},
        {u"status_bytes"_s, QVariantList()},
        {u"message"_s, u"ok"_s},
        {u"serial"_s, serial},
        {u"vendor"_s, u""_s},
    };
}

SocketService::milliseconds SocketService::askBudgetFor(const Ask &ask, milliseconds floor)
{
    using namespace std::chrono;
    constexpr qint64 maxSeconds = duration_cast<seconds>(maxAskBudget).count();
    const QVariant timeout = ask.value(u"timeout"_s);
    std::optional<qint64> whole; // whole seconds asked for; nothing when not a whole number
    switch (timeout.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double value = std::trunc(timeout.toDouble());
        if (std::isnan(value))
            break;
        // Beyond what a duration holds (an exponent far out of range, or infinity): the
        // longest budget, so the Ask is still answered once.
        whole = value > double(maxSeconds) ? maxSeconds : value < 0 ? -1 : qint64(value);
        break;
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort: {
        bool ok = false;
        const qint64 value = timeout.toLongLong(&ok);
        whole = ok ? value : maxSeconds; // only an unsigned value beyond qint64 fails here
        break;
    }
    default: {
        const QString text = timeout.toString().trimmed();
        bool ok = false;
        const qint64 value = text.toLongLong(&ok);
        static const QRegularExpression digits(u"^\\+?[0-9]+$"_s);
        if (ok)
            whole = value;
        else if (digits.match(text).hasMatch())
            whole = maxSeconds; // a whole number too large to hold
        break;
    }
    }
    if (!whole || *whole <= 0)
        return floor;
    const milliseconds asked = seconds(std::min(*whole, maxSeconds));
    return std::min(std::max(asked, floor), maxAskBudget);
}

void SocketService::_handleAsk(const QString &id, const QJsonObject &frame)
{
    if (id.isEmpty()) {
        debugPrint(u"[Socket] ASK without id — cannot reply, dropped"_s);
        return;
    }
    const QJsonValue dataValue = frame.value(u"data"_s);
    const QJsonObject data = dataValue.isObject() ? dataValue.toObject() : QJsonObject();
    const Ask ask = data.toVariantMap();
    const QString serial = data.value(u"serial"_s).isString() ? data.value(u"serial"_s).toString() : QString();
    debugPrint(u"[Socket] ASK %1 serial=%2 cmd=%3 command=%4"_s.arg(
        id, serial, printable(data.value(u"cmd"_s)), printable(data.value(u"command"_s))));

    if (!onAsk) {
        debugPrint(u"[Socket] ASK %1 — no handler set"_s.arg(id));
        _sendAck(id, _askErrorPayload(serial), u"No ask handler"_s);
        return;
    }

    auto reply = std::make_shared<AskReply>();
    reply->id = id;
    reply->serial = serial;

    // While the device works, tell the service every heartbeat interval that the Ask is alive;
    // when its budget runs out, it is answered as a failure. Both timers are precise: the budget
    // is a floor the service relies on, and a coarse timer may fire up to 5 % early (most of a
    // second of the 900-second budget).
    reply->budget = askBudgetFor(ask, timings.minAskBudget);
    reply->heartbeatTimer = startTimer(timings.askHeartbeat, Qt::PreciseTimer);
    reply->budgetTimer = startTimer(reply->budget, Qt::PreciseTimer);
    for (const int timer : {reply->heartbeatTimer, reply->budgetTimer})
        if (timer != 0)
            askTimers.insert(timer, reply);
    _runAsk(id, serial, ask, reply);
}

QCoro::Task<> SocketService::_runAsk(QString id, QString serial, Ask ask, std::shared_ptr<AskReply> reply)
{
    const QPointer<SocketService> self(this);
    std::optional<CommandResult> result;
    QString failure;
    try {
        result = co_await onAsk(serial, ask);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = u"the ask handler failed"_s;
    }
    if (!self)
        co_return;
    if (reply->replied) {
        debugPrint(u"[Socket] ASK %1 result after its budget ran out — dropped"_s.arg(id));
        co_return;
    }
    if (result) {
        debugPrint(u"[Socket] ASK %1 → ack status=%2"_s.arg(id, printable(QJsonValue::fromVariant(result->value(u"status"_s)))));
        _reply(reply, std::nullopt, *result);
    } else {
        debugPrint(u"[Socket] ASK %1 handler error: %2"_s.arg(id, failure));
        _reply(reply, failure, _askErrorPayload(serial));
    }
}

void SocketService::_reply(const std::shared_ptr<AskReply> &reply, const std::optional<QString> &error,
                           const QVariantMap &data)
{
    if (reply->replied)
        return;
    reply->replied = true;
    for (const int timer : {reply->heartbeatTimer, reply->budgetTimer}) {
        if (timer != 0 && askTimers.remove(timer))
            killTimer(timer);
    }
    _sendAck(reply->id, data, error);
}

void SocketService::timerEvent(QTimerEvent *event)
{
    const std::shared_ptr<AskReply> reply = askTimers.value(event->timerId());
    if (!reply) {
        QObject::timerEvent(event);
        return;
    }
    if (event->timerId() == reply->heartbeatTimer) {
        _send(u"busy"_s, OrderedJson().add(u"id"_s, reply->id));
        return;
    }
    const QString failure =
        u"Ask timed out: no result within its budget of %1 s"_s.arg(secondsText(reply->budget));
    debugPrint(u"[Socket] ASK %1 handler error: %2"_s.arg(reply->id, failure));
    _reply(reply, failure, _askErrorPayload(reply->serial));
}

// ---------------------------------------------------------------------------------------------
// Requests

std::optional<QString> SocketService::vendorFor(const DeviceRecord &record)
{
    const QString type = record.value(u"device_type"_s).toString();
    if (type == u"pos"_s)
        return u"pay_terminal"_s;
    if (type == u"parallel"_s)
        return u"direct"_s;
    if (type == u"local"_s || type == u"share"_s || type == u"path"_s || type == u"edi"_s)
        return type;
    if (!isPresent(record, u"vendor"_s))
        return std::nullopt;
    return record.value(u"vendor"_s).toString().toLower();
}

OrderedJson SocketService::registerPayload(const DeviceRecord &record) const
{
    const QString type = record.value(u"device_type"_s).toString();
    const std::optional<QString> vendor = vendorFor(record);
    OrderedJson payload;
    payload.add(u"domain"_s, domainName)
        .add(u"type"_s, jsonOf(record.value(u"device_type"_s)))
        .add(u"serial"_s, jsonOf(record.value(u"serial_id"_s)))
        .add(u"vendor"_s, vendor ? QJsonValue(*vendor) : QJsonValue(QJsonValue::Null));
    if (isPresent(record, u"printer_name"_s))
        payload.add(u"name"_s, jsonOf(record.value(u"printer_name"_s)));
    else
        payload.add(u"name"_s, jsonOf(record.value(u"raw_name"_s)));
    if (type == u"pos"_s) {
        const QString manufacturer = record.value(u"vendor"_s).toString().toLower();
        if (!manufacturer.isEmpty())
            payload.add(u"manufacturer"_s, manufacturer);
    }
    if (type == u"serial"_s && record.value(u"vendor"_s).toString() == u"datecs"_s)
        payload.add(u"x"_s, record.value(u"datecs_x"_s).toBool());
    static const QList<std::pair<QString, QString>> optionalMembers = {
        {u"ports"_s, u"port"_s},          {u"baudRate"_s, u"baud_rate"_s}, {u"dataBits"_s, u"data_bits"_s},
        {u"parity"_s, u"parity"_s},       {u"stopBits"_s, u"stop_bits"_s}, {u"path"_s, u"raw_path"_s},
    };
    for (const auto &[member, column] : optionalMembers)
        if (isPresent(record, column))
            payload.add(member, jsonOf(record.value(column)));
    return payload;
}

QCoro::Task<bool> SocketService::registerDeviceAsync(DeviceRecord record)
{
    const QString serialId = record.value(u"serial_id"_s).toString();
    const PendingResult<bool> outcome;
    const milliseconds limit = timings.requestTimeout;
    _send(u"register"_s, registerPayload(record), [serialId, outcome](const std::optional<QString> &error, const auto &) {
        debugPrint(u"[Socket] Register %1: %2"_s.arg(serialId, error ? u"FAIL error=%1"_s.arg(*error) : u"OK"_s));
        outcome.settle(!error);
    });
    const std::optional<bool> accepted = co_await outcome.wait(limit);
    if (!accepted) {
        debugPrint(u"[Socket] Register timeout"_s);
        co_return false;
    }
    co_return *accepted;
}

QCoro::Task<bool> SocketService::unregisterDeviceAsync(QString serialId)
{
    const PendingResult<bool> outcome;
    const milliseconds limit = timings.requestTimeout;
    const OrderedJson data = OrderedJson().add(u"domain"_s, domainName).add(u"serial"_s, serialId);
    _send(u"unregister"_s, data, [serialId, outcome](const std::optional<QString> &error, const auto &) {
        debugPrint(u"[Socket] Unregister %1: %2"_s.arg(serialId, error ? u"FAIL error=%1"_s.arg(*error) : u"OK"_s));
        outcome.settle(!error);
    });
    const std::optional<bool> accepted = co_await outcome.wait(limit);
    if (!accepted) {
        debugPrint(u"[Socket] Unregister timeout"_s);
        co_return false;
    }
    co_return *accepted;
}

QCoro::Task<EdiSendOutcome> SocketService::sendEdiAsync(DeviceRecord record, QString fileName, QByteArray bytes)
{
    const PendingResult<EdiSendOutcome> outcome;
    const milliseconds limit = timings.ediTimeout;
    AckCallback settle = [outcome](const std::optional<QString> &error, const std::optional<QVariantMap> &ackData) {
        EdiSendOutcome result;
        result.ok = !error;
        result.data = ackData.value_or(QVariantMap());
        result.error = error;
        // Only the bridge's own "not connected"/"disconnected" come without data; any other
        // answer, with or without error, is the service's decision.
        result.answered = ackData || !(error == u"not connected"_s || error == u"disconnected"_s);
        outcome.settle(result);
    };
    if (!socket || !socket->isValid()) {
        settle(u"not connected"_s, std::nullopt);
    } else {
        // The file's base64 text is nearly all of the frame. It is written straight into the
        // frame's text off the event loop, so a large file neither stalls the loop nor is copied
        // more often than the frame needs.
        const quint64 number = ++frameSeq;
        const QByteArray head = OrderedJson().add(u"id"_s, u"C"_s + QString::number(number)).add(u"event"_s, u"edi"_s).toJson();
        const QByteArray fields = OrderedJson()
                                      .add(u"serial"_s, jsonOf(record.value(u"serial_id"_s)))
                                      .add(u"name"_s, jsonOf(record.value(u"raw_name"_s)))
                                      .add(u"file_name"_s, fileName)
                                      .add(u"size"_s, qint64(bytes.size()))
                                      .toJson();
        QPointer<SocketService> self(this);
        // (Work and task are named: GCC 12 mishandles temporaries inside a co_await expression.)
        std::function<QString()> encode = [head, fields, bytes] {
            // {"id":…,"event":"edi","data":{"serial":…,"size":…,"data":"<base64>"}}
            constexpr qsizetype chunk = 3 * 16 * 1024; // whole base64 groups, so the pieces join up
            QString text;
            text.reserve(head.size() + fields.size() + (bytes.size() + 2) / 3 * 4 + 32);
            text += QString::fromUtf8(head.chopped(1));
            text += u",\"data\":"_s;
            text += QString::fromUtf8(fields.chopped(1));
            text += u",\"data\":\""_s;
            for (qsizetype at = 0; at < bytes.size(); at += chunk)
                text += QLatin1StringView(
                    QByteArray::fromRawData(bytes.constData() + at, qMin(chunk, bytes.size() - at)).toBase64());
            text += u"\"}}"_s;
            return text;
        };
        // A small file encodes in well under a millisecond, so only larger ones leave the loop.
        constexpr qsizetype encodeOnLoopBytes = 256 * 1024;
        QString frame;
        if (bytes.size() <= encodeOnLoopBytes) {
            frame = encode();
        } else {
            auto encoding = runOffLoop<QString>(std::move(encode));
            frame = co_await encoding;
        }
        if (!self) {
            EdiSendOutcome gone;
            gone.error = u"not connected"_s;
            co_return gone;
        }
        if (!socket || !socket->isValid()) {
            settle(u"not connected"_s, std::nullopt);
        } else {
            pendingAcks.emplace(number, std::move(settle));
            socket->sendTextMessage(frame);
        }
    }
    const std::optional<EdiSendOutcome> answer = co_await outcome.wait(limit);
    if (answer)
        co_return *answer;
    EdiSendOutcome timedOut;
    timedOut.error = u"timeout"_s;
    co_return timedOut;
}

QCoro::Task<std::optional<QList<QVariantMap>>> SocketService::fetchDeviceNamesAsync()
{
    using Entries = std::optional<QList<QVariantMap>>;
    if (!isConnected())
        co_return std::nullopt;
    const PendingResult<Entries> outcome;
    const milliseconds limit = timings.requestTimeout;
    _send(u"names"_s, OrderedJson(), [outcome](const std::optional<QString> &error, const std::optional<QVariantMap> &data) {
        const QVariant devices = data ? data->value(u"devices"_s) : QVariant();
        if (error || devices.typeId() != QMetaType::QVariantList) {
            outcome.settle(std::nullopt);
            return;
        }
        QList<QVariantMap> entries;
        for (const QVariant &entry : devices.toList())
            if (entry.typeId() == QMetaType::QVariantMap)
                entries.append(entry.toMap());
        outcome.settle(entries);
    });
    const std::optional<Entries> answer = co_await outcome.wait(limit);
    co_return answer ? *answer : std::nullopt;
}
