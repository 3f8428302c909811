#include "DevService.h"

#include "common/OrderedJson.h"
#include "logging/ShownPath.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>

namespace {

const QString wrongDomain = QStringLiteral("Wrong or inactive domain");

// Bridges send EDI files of a few megabytes at most; anything far beyond is not a bridge.
constexpr qint64 maxMessageBytes = 64 * 1024 * 1024;
// Texts longer than this are shortened in the console's snapshot (a fetched file, say).
constexpr qsizetype shortText = 2000;
constexpr qsizetype shortList = 500;

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonValue shortened(const QJsonValue &value)
{
    if (value.isString() && value.toString().size() > shortText)
        return value.toString().left(shortText) + QStringLiteral("… (%1 characters)").arg(value.toString().size());
    if (value.isArray() && value.toArray().size() > shortList) {
        QJsonArray array = value.toArray();
        const qsizetype total = array.size();
        while (array.size() > shortList)
            array.removeLast();
        array.append(QStringLiteral("… (%1 entries)").arg(total));
        return array;
    }
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            it.value() = shortened(it.value());
        return object;
    }
    return value;
}

// A command code given as a number or as text ("0x5a", "90"); nothing when it is neither.
std::optional<int> commandCode(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (number >= 0 && number <= 0xFFFF && number == double(int(number)))
            return int(number);
        return std::nullopt;
    }
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString().trimmed();
    bool ok = false;
    const int number = text.startsWith(u"0x", Qt::CaseInsensitive) ? text.mid(2).toInt(&ok, 16) : text.toInt(&ok, 10);
    if (!ok || number < 0 || number > 0xFFFF)
        return std::nullopt;
    return number;
}

} // namespace

QJsonObject DevService::AskRecord::toJson(bool full) const
{
    static const char *const states[] = {"waiting", "answered", "failed"};
    QJsonObject json{{QStringLiteral("id"), id},
                     {QStringLiteral("bridge"), bridge},
                     {QStringLiteral("serial"), serial},
                     {QStringLiteral("request"), full ? QJsonValue(request) : shortened(request)},
                     {QStringLiteral("sentAt"), sentAt.toString(Qt::ISODateWithMs)},
                     {QStringLiteral("state"), QString::fromLatin1(states[int(state)])},
                     {QStringLiteral("busy"), busy},
                     {QStringLiteral("error"), error},
                     {QStringLiteral("result"), full ? result : shortened(result)}};
    if (roundTripMs >= 0)
        json.insert(QStringLiteral("roundTripMs"), roundTripMs);
    else
        json.insert(QStringLiteral("waitingMs"), clock.isValid() ? clock.elapsed() : 0);
    return json;
}

DevService::DevService(Options options, QSslConfiguration tls, QObject *parent)
    : QObject(parent), options(std::move(options)), tls(std::move(tls)), inbox(this->options.ediDir, this->options.refuseEdi)
{
}

DevService::~DevService()
{
    // The connections' own signals must not reach a service that is going.
    for (auto &[number, bridge] : bridges)
        if (bridge.socket)
            bridge.socket->disconnect(this);
    close();
}

bool DevService::listen()
{
    server = new QWebSocketServer(QStringLiteral("quillmarsh-devservice"), QWebSocketServer::SecureMode, this);
    server->setSslConfiguration(tls);
    if (!server->listen(QHostAddress::LocalHost, options.port)) {
        error = server->errorString();
        return false;
    }
    connect(server, &QWebSocketServer::newConnection, this, &DevService::_accept);
    connect(server, &QWebSocketServer::peerVerifyError, this, [this](const QSslError &e) {
        _say(QStringLiteral("TLS error with a client: %1").arg(e.errorString()));
    });
    connect(server, &QWebSocketServer::sslErrors, this, [this](const QList<QSslError> &errors) {
        for (const QSslError &e : errors)
            _say(QStringLiteral("TLS error with a client: %1").arg(e.errorString()));
    });
    return true;
}

void DevService::close()
{
    if (server)
        server->close();
    // Aborting a connection can end it at once, which removes its bridge: walk a copy.
    QList<QPointer<QWebSocket>> open;
    for (const auto &[number, bridge] : bridges)
        open.append(bridge.socket);
    for (const QPointer<QWebSocket> &socket : std::as_const(open))
        if (socket)
            socket->abort();
}

quint16 DevService::port() const
{
    return server ? server->serverPort() : 0;
}

void DevService::_say(const QString &line)
{
    Q_EMIT logLine(QStringLiteral("[DevService] ") + line);
}

void DevService::_changed()
{
    // Many frames can arrive in one pass of the loop (a bridge registering its devices):
    // the console hears of them once.
    if (changePending)
        return;
    changePending = true;
    QTimer::singleShot(0, this, [this] {
        changePending = false;
        Q_EMIT changed();
    });
}

void DevService::_accept()
{
    while (QWebSocket *ws = server->nextPendingConnection()) {
        ws->setParent(this);
        ws->setMaxAllowedIncomingMessageSize(maxMessageBytes);
        const int number = ++connections;
        const QString peer = QStringLiteral("%1:%2").arg(ws->peerAddress().toString()).arg(ws->peerPort());
        if (ws->requestUrl().path() != u"/fiscal") {
            _say(QStringLiteral("#%1 from %2 asked for %3 — closed, the service is at /fiscal")
                     .arg(number)
                     .arg(peer, ws->requestUrl().path()));
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Unknown path"));
            connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
            continue;
        }
        Bridge &bridge = bridges[number];
        bridge.number = number;
        bridge.socket = ws;
        bridge.peer = peer;
        bridge.since = QDateTime::currentDateTime();
        connect(ws, &QWebSocket::textMessageReceived, this, [this, number](const QString &text) { _onText(number, text); });
        connect(ws, &QWebSocket::binaryMessageReceived, this,
                [this, number] { _say(QStringLiteral("#%1 sent a binary message — ignored").arg(number)); });
        connect(ws, &QWebSocket::disconnected, this, [this, number, ws] {
            _onClosed(number);
            ws->deleteLater();
        });
        _say(QStringLiteral("#%1 connected from %2").arg(number).arg(peer));
        _changed();
    }
}

void DevService::_onClosed(int number)
{
    const auto found = bridges.find(number);
    if (found == bridges.end())
        return;
    Bridge &bridge = found->second;
    const QString key = _accountKey(bridge);
    for (const QString &serial : std::as_const(bridge.devices)) {
        auto devices = devicesByAccount.find(key);
        if (devices != devicesByAccount.end() && devices->contains(serial) && (*devices)[serial].bridge == number)
            (*devices)[serial].bridge = 0;
    }
    for (AskRecord &record : asks)
        if (record.bridge == number && record.state == AskRecord::State::Waiting) {
            record.state = AskRecord::State::Failed;
            record.error = QStringLiteral("bridge disconnected");
            Q_EMIT askUpdated(record.id);
        }
    _say(QStringLiteral("#%1 disconnected").arg(number));
    bridges.erase(found);
    _changed();
}

QString DevService::_accountKey(const Bridge &bridge) const
{
    return bridge.account ? bridge.account->domain.toLower() : QString();
}

void DevService::_onText(int number, const QString &text)
{
    const auto found = bridges.find(number);
    if (found == bridges.end())
        return;
    Bridge &bridge = found->second;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject()) {
        _say(QStringLiteral("#%1 sent a frame that is not a JSON object — ignored").arg(number));
        return;
    }
    const QJsonObject frame = document.object();
    const QString id = frame.value(QStringLiteral("id")).toString();
    const QString event = frame.value(QStringLiteral("event")).toString();
    const QJsonObject data = frame.value(QStringLiteral("data")).toObject();

    if (event == u"ack") {
        _handleAck(bridge, id, frame);
        return;
    }
    if (event == u"busy") {
        _handleBusy(bridge, data);
        return;
    }
    if (id.isEmpty()) {
        _say(QStringLiteral("#%1 sent \"%2\" without an id — ignored").arg(number).arg(event));
        return;
    }
    if (event == u"login") {
        _handleLogin(bridge, id, data);
        return;
    }
    const bool known = event == u"register" || event == u"unregister" || event == u"names" || event == u"edi";
    if (!known) {
        _say(QStringLiteral("#%1 sent the unknown event \"%2\"").arg(number).arg(event));
        _sendAck(bridge, id, QStringLiteral("Unknown event: %1").arg(event));
        return;
    }
    if (!bridge.account) {
        _say(QStringLiteral("#%1 sent \"%2\" before logging in — refused").arg(number).arg(event));
        _sendAck(bridge, id, QStringLiteral("Not logged in"));
        return;
    }
    if (event == u"register")
        _handleRegister(bridge, id, data);
    else if (event == u"unregister")
        _handleUnregister(bridge, id, data);
    else if (event == u"names")
        _handleNames(bridge, id);
    else
        _handleEdi(bridge, id, data);
}

void DevService::_sendAck(const Bridge &bridge, const QString &id, const QJsonValue &ackError, const QJsonObject &data)
{
    if (!bridge.socket)
        return;
    const QByteArray frame = OrderedJson()
                                 .add(QStringLiteral("id"), id)
                                 .add(QStringLiteral("event"), QStringLiteral("ack"))
                                 .add(QStringLiteral("error"), ackError)
                                 .add(QStringLiteral("data"), data)
                                 .toJson();
    bridge.socket->sendTextMessage(QString::fromUtf8(frame));
}

void DevService::_handleLogin(Bridge &bridge, const QString &id, const QJsonObject &data)
{
    // A second login on one connection starts it afresh: its devices are withdrawn first.
    const QString oldKey = _accountKey(bridge);
    for (const QString &serial : std::as_const(bridge.devices))
        if (devicesByAccount.contains(oldKey) && devicesByAccount[oldKey].value(serial).bridge == bridge.number)
            devicesByAccount[oldKey][serial].bridge = 0;
    bridge.devices.clear();
    bridge.account.reset();

    const QString domain = data.value(QStringLiteral("domain")).toString();
    const QString user = data.value(QStringLiteral("user")).toString();
    const ServiceAccounts::Verdict verdict =
        options.accounts.check(domain, user, data.value(QStringLiteral("pass")).toString());
    if (!verdict.account) {
        _say(QStringLiteral("#%1 login of \"%2\" at %3 refused: %4").arg(bridge.number).arg(user, domain, verdict.error));
        _sendAck(bridge, id, verdict.error);
    } else {
        bridge.account = verdict.account;
        bridge.loginDomain = domain;
        _say(QStringLiteral("#%1 login of \"%2\" at %3 accepted").arg(bridge.number).arg(user, domain));
        _sendAck(bridge, id, QJsonValue::Null);
    }
    _changed();
}

void DevService::_handleRegister(Bridge &bridge, const QString &id, const QJsonObject &data)
{
    const QString serial = data.value(QStringLiteral("serial")).toString();
    if (serial.isEmpty()) {
        _sendAck(bridge, id, QStringLiteral("Missing serial"));
        return;
    }
    if (!ServiceAccounts::domainMatches(bridge.account->domain, data.value(QStringLiteral("domain")).toString())) {
        _say(QStringLiteral("#%1 register of %2 for another domain — refused").arg(bridge.number).arg(serial));
        _sendAck(bridge, id, wrongDomain);
        return;
    }
    Device &device = devicesByAccount[_accountKey(bridge)][serial];
    // A device registered again from another connection of the account moves to that one.
    if (device.bridge != 0 && device.bridge != bridge.number) {
        const auto other = bridges.find(device.bridge);
        if (other != bridges.end())
            other->second.devices.removeAll(serial);
    }
    device.payload = data;
    device.bridge = bridge.number;
    if (!bridge.devices.contains(serial))
        bridge.devices.append(serial);
    _say(QStringLiteral("#%1 registered %2 (%3, %4)")
             .arg(bridge.number)
             .arg(serial, data.value(QStringLiteral("name")).toString(), data.value(QStringLiteral("vendor")).toString()));
    _sendAck(bridge, id, QJsonValue::Null);
    _changed();
}

void DevService::_handleUnregister(Bridge &bridge, const QString &id, const QJsonObject &data)
{
    const QString serial = data.value(QStringLiteral("serial")).toString();
    if (!ServiceAccounts::domainMatches(bridge.account->domain, data.value(QStringLiteral("domain")).toString())) {
        _sendAck(bridge, id, wrongDomain);
        return;
    }
    // Withdrawing a device that is not registered here changes nothing and is no error.
    if (bridge.devices.removeAll(serial) > 0) {
        devicesByAccount[_accountKey(bridge)][serial].bridge = 0;
        _say(QStringLiteral("#%1 unregistered %2").arg(bridge.number).arg(serial));
        _changed();
    }
    _sendAck(bridge, id, QJsonValue::Null);
}

void DevService::_handleNames(Bridge &bridge, const QString &id)
{
    QJsonArray list;
    const QHash<QString, Device> devices = devicesByAccount.value(_accountKey(bridge));
    QStringList serials = devices.keys();
    serials.sort();
    for (const QString &serial : serials) {
        const QJsonObject &payload = devices[serial].payload;
        list.append(QJsonObject{{QStringLiteral("serial"), serial},
                                {QStringLiteral("name"), payload.value(QStringLiteral("name")).toString()},
                                {QStringLiteral("active"), devices[serial].bridge != 0},
                                {QStringLiteral("type"), payload.value(QStringLiteral("type"))},
                                {QStringLiteral("vendor"), payload.value(QStringLiteral("vendor"))}});
    }
    _sendAck(bridge, id, QJsonValue::Null, QJsonObject{{QStringLiteral("devices"), list}});
}

void DevService::_handleEdi(Bridge &bridge, const QString &id, const QJsonObject &data)
{
    const EdiInbox::Outcome outcome = inbox.receive(data);
    const QString serial = data.value(QStringLiteral("serial")).toString();
    const QString fileName = data.value(QStringLiteral("file_name")).toString();
    QJsonObject entry{{QStringLiteral("at"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
                      {QStringLiteral("bridge"), bridge.number},
                      {QStringLiteral("serial"), serial},
                      {QStringLiteral("file_name"), fileName},
                      {QStringLiteral("size"), data.value(QStringLiteral("size"))}};
    if (outcome.error.isEmpty()) {
        entry.insert(QStringLiteral("saved"), outcome.savedPath);
        _say(QStringLiteral("#%1 EDI file \"%2\" of %3 saved as %4").arg(bridge.number).arg(fileName, serial, outcome.savedPath));
        _sendAck(bridge, id, QJsonValue::Null, outcome.data);
    } else {
        entry.insert(QStringLiteral("refused"), outcome.error);
        _say(QStringLiteral("#%1 EDI file \"%2\" of %3 refused: %4").arg(bridge.number).arg(fileName, serial, outcome.error));
        _sendAck(bridge, id, outcome.error);
    }
    ediLog.prepend(entry);
    while (ediLog.size() > ediKept)
        ediLog.removeLast();
    _changed();
}

DevService::AskRecord *DevService::_findAsk(const QString &id)
{
    const auto found = std::find_if(asks.begin(), asks.end(), [&id](const AskRecord &record) { return record.id == id; });
    return found == asks.end() ? nullptr : &*found;
}

const DevService::AskRecord *DevService::ask(const QString &id) const
{
    const auto found = std::find_if(asks.begin(), asks.end(), [&id](const AskRecord &record) { return record.id == id; });
    return found == asks.end() ? nullptr : &*found;
}

void DevService::_handleBusy(Bridge &bridge, const QJsonObject &data)
{
    ++bridge.busy;
    AskRecord *record = _findAsk(data.value(QStringLiteral("id")).toString());
    if (record && record->bridge == bridge.number && record->state == AskRecord::State::Waiting) {
        ++record->busy;
        Q_EMIT askUpdated(record->id);
    }
    _changed();
}

void DevService::_handleAck(Bridge &bridge, const QString &id, const QJsonObject &frame)
{
    AskRecord *record = _findAsk(id);
    if (!record || record->bridge != bridge.number) {
        _say(QStringLiteral("#%1 acknowledged %2, which it was not asked — ignored").arg(bridge.number).arg(id));
        return;
    }
    if (record->state != AskRecord::State::Waiting) {
        _say(QStringLiteral("#%1 acknowledged %2 again — ignored").arg(bridge.number).arg(id));
        return;
    }
    record->state = AskRecord::State::Answered;
    record->roundTripMs = record->clock.elapsed();
    record->error = frame.value(QStringLiteral("error"));
    if (record->error.isUndefined())
        record->error = QJsonValue::Null;
    record->result = frame.value(QStringLiteral("data"));
    const QString status = record->result.toObject().value(QStringLiteral("status")).toString();
    _say(QStringLiteral("#%1 answered %2 for %3 in %4 ms after %5 heartbeat(s): %6")
             .arg(bridge.number)
             .arg(id, record->serial)
             .arg(record->roundTripMs)
             .arg(record->busy)
             .arg(record->error.isString() ? QStringLiteral("error \"%1\"").arg(record->error.toString())
                                           : QStringLiteral("status %1").arg(status)));
    Q_EMIT askUpdated(id);
    _changed();
}

std::optional<QString> DevService::sendAsk(const QJsonObject &request, QString *failure)
{
    const QJsonValue serialValue = request.value(QStringLiteral("serial"));
    if (!serialValue.isString() || serialValue.toString().isEmpty()) {
        *failure = QStringLiteral("serial is missing");
        return std::nullopt;
    }
    const QString serial = serialValue.toString();

    OrderedJson data;
    data.add(QStringLiteral("serial"), serial);
    const QJsonValue command = request.value(QStringLiteral("command"));
    if (!command.isUndefined() && !command.isString()) {
        *failure = QStringLiteral("command is not text");
        return std::nullopt;
    }
    data.add(QStringLiteral("command"), command.isString() && !command.toString().isEmpty() ? command.toString() : QStringLiteral("ask"));
    if (request.contains(QStringLiteral("cmd"))) {
        const std::optional<int> code = commandCode(request.value(QStringLiteral("cmd")));
        if (!code) {
            *failure = QStringLiteral("cmd is not a command code (0 to 65535, decimal or 0x…)");
            return std::nullopt;
        }
        data.add(QStringLiteral("cmd"), *code);
    }
    if (request.contains(QStringLiteral("data"))) {
        const QJsonValue bytes = request.value(QStringLiteral("data"));
        QString text = bytes.toString();
        text.remove(QRegularExpression(QStringLiteral("\\s")));
        if (!bytes.isString() || !QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors)) {
            *failure = QStringLiteral("data is not base64");
            return std::nullopt;
        }
        data.add(QStringLiteral("data"), bytes);
    }
    if (request.contains(QStringLiteral("timeout")))
        data.add(QStringLiteral("timeout"), request.value(QStringLiteral("timeout")));
    QStringList rest = request.keys();
    rest.removeIf([](const QString &key) {
        return key == u"serial" || key == u"command" || key == u"cmd" || key == u"data" || key == u"timeout";
    });
    for (const QString &key : std::as_const(rest))
        data.add(key, request.value(key));

    // The newest connection on which the device is registered.
    Bridge *target = nullptr;
    for (auto it = bridges.rbegin(); it != bridges.rend() && !target; ++it)
        if (it->second.devices.contains(serial) && it->second.socket)
            target = &it->second;
    if (!target) {
        *failure = QStringLiteral("no bridge has registered %1").arg(serial);
        return std::nullopt;
    }

    AskRecord record;
    record.id = QStringLiteral("S%1").arg(++askSeq);
    record.bridge = target->number;
    record.serial = serial;
    record.request = QJsonDocument::fromJson(data.toJson()).object();
    record.sentAt = QDateTime::currentDateTime();
    record.clock.start();
    const QByteArray frame = OrderedJson()
                                 .add(QStringLiteral("id"), record.id)
                                 .add(QStringLiteral("event"), QStringLiteral("ask"))
                                 .add(QStringLiteral("data"), data)
                                 .toJson();
    target->socket->sendTextMessage(QString::fromUtf8(frame));
    _say(QStringLiteral("#%1 ← ask %2 for %3: %4").arg(target->number).arg(record.id, serial, compact(shortened(record.request).toObject())));
    asks.push_back(std::move(record));
    while (asks.size() > asksKept)
        asks.pop_front();
    _changed();
    return asks.back().id;
}

QJsonObject DevService::snapshot() const
{
    QJsonArray bridgeList;
    for (const auto &[number, bridge] : bridges) {
        QJsonArray devices;
        const QHash<QString, Device> known = devicesByAccount.value(_accountKey(bridge));
        for (const QString &serial : bridge.devices)
            devices.append(known.value(serial).payload);
        bridgeList.append(QJsonObject{{QStringLiteral("number"), number},
                                      {QStringLiteral("peer"), bridge.peer},
                                      {QStringLiteral("since"), bridge.since.toString(Qt::ISODate)},
                                      {QStringLiteral("loggedIn"), bool(bridge.account)},
                                      {QStringLiteral("user"), bridge.account ? bridge.account->user : QString()},
                                      {QStringLiteral("domain"), bridge.loginDomain},
                                      {QStringLiteral("busy"), bridge.busy},
                                      {QStringLiteral("devices"), devices}});
    }
    QJsonArray askList;
    for (auto it = asks.rbegin(); it != asks.rend(); ++it)
        askList.append(it->toJson(false));
    return QJsonObject{{QStringLiteral("service"),
                        QJsonObject{{QStringLiteral("port"), port()}, {QStringLiteral("ediDir"), shownPath(inbox.rootDir())}}},
                       {QStringLiteral("bridges"), bridgeList},
                       {QStringLiteral("asks"), askList},
                       {QStringLiteral("edi"), ediLog}};
}
