#include "executor/SerialExecutor.h"

#include "links/DeviceLinks.h"
#include "executor/FiscalSimulator.h"
#include "executor/LocalCommands.h"
#include "executor/ReplyReader.h"
#include "executor/framing/Datecs.h"
#include "executor/framing/PayTerminal.h"
#include "executor/framing/Printec.h"
#include "executor/framing/Tremol.h"
#include "logging/DebugPrint.h"

#include <QPointer>

namespace {

const QString kCommand = QStringLiteral("command");
const QString kData = QStringLiteral("data");

bool isExactlyTrue(const QVariant &value)
{
    return value.typeId() == QMetaType::Bool && value.toBool();
}

bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// A text field of the Ask: "" when absent or null, AskError when of another type.
QString textField(const Ask &ask, const QString &key)
{
    const QVariant value = ask.value(key);
    if (!value.isValid() || value.isNull())
        return QString();
    if (!isText(value))
        throw AskError(QStringLiteral("Ask field \"%1\" is not text").arg(key).toStdString());
    return value.toString();
}

// `cmd`: a number, or a text in decimal or with a "0x" prefix in hexadecimal; anything else is 0.
qint64 commandCode(const Ask &ask)
{
    const QVariant value = ask.value(QStringLiteral("cmd"));
    if (isNumber(value))
        return value.toLongLong();
    if (!isText(value))
        return 0;
    const QString text = value.toString();
    bool ok = false;
    qint64 code = 0;
    if (text.startsWith(u"0x", Qt::CaseInsensitive))
        code = text.mid(2).toLongLong(&ok, 16);
    else
        code = text.toLongLong(&ok, 10);
    return ok ? code : 0;
}

// `data`: base64 with every white-space character removed. A decoding failure gives no bytes.
QByteArray decodeData(const Ask &ask, bool logFailure)
{
    const QString raw = textField(ask, kData);
    QByteArray compact;
    compact.reserve(raw.size());
    for (QChar c : raw)
        if (!c.isSpace())
            compact.append(char(c.unicode() <= 0xFF ? c.unicode() : '?'));
    if (compact.isEmpty())
        return {};
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded)
        return *decoded;
    if (logFailure) {
        QString error;
        switch (decoded.decodingStatus) {
        case QByteArray::Base64DecodingStatus::IllegalInputLength:
            error = QStringLiteral("invalid length");
            break;
        case QByteArray::Base64DecodingStatus::IllegalPadding:
            error = QStringLiteral("invalid padding");
            break;
        default:
            error = QStringLiteral("invalid character");
        }
        debugPrint(QStringLiteral("[Executor] base64 decode failed: %1  raw=\"%2\"").arg(error, raw));
    }
    return {};
}

QString hexFrame(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

QString printedList(const QByteArray &bytes)
{
    QStringList values;
    values.reserve(bytes.size());
    for (char c : bytes)
        values.append(QString::number(quint8(c)));
    return u'[' + values.join(QStringLiteral(", ")) + u']';
}

const QStringList &shareCommands()
{
    static const QStringList names{QStringLiteral("getFile"), QStringLiteral("checkFile"), QStringLiteral("findFiles"),
                                   QStringLiteral("removeFile")};
    return names;
}

CommandResult resultOf(const QString &serial, const QString &vendor, const Response &reply)
{
    return CommandResult{
        {QStringLiteral("protocol"), 1.1},
        {QStringLiteral("answer"), byteList(reply.answer)},
        {QStringLiteral("status"), reply.status},
        {QStringLiteral("status_bytes"), byteList(reply.statusBytes)},
        {QStringLiteral("message"), QStringLiteral("ok")},
        {QStringLiteral("serial"), serial},
        {QStringLiteral("vendor"), vendor},
    };
}

} // namespace

SerialExecutor::SerialExecutor(CommandLinks *serialPorts, CommandLinks *mobileBluetooth, CommandLinks *tcpLinks,
                               CommandLinks *usbLinks, LocalCommands *localCommands, ExecutorTimings timings,
                               QObject *parent)
    : QObject(parent),
      localCommands(localCommands),
      timings(std::move(timings))
{
    for (CommandLinks *links : {mobileBluetooth, tcpLinks, usbLinks, serialPorts})
        if (links)
            routing.append(links);
}

SerialExecutor::~SerialExecutor()
{
    // Commands still waiting for their turn end with the generic error once the executor is
    // gone (they resume from the event loop and find it closed); a running command ends by
    // its own time-out.
    for (Lane &lane : lanes) {
        for (const Pending<bool> &turn : lane.waiting)
            turn.complete(false);
    }
}

// ---------------------------------------------------------------------------------------------
// Device table

void SerialExecutor::updateDevices(const QList<DeviceRecord> &devices)
{
    deviceTable.clear();
    for (const DeviceRecord &device : devices) {
        const QVariant serial = device.value(QStringLiteral("serial_id"));
        if (isText(serial))
            deviceTable.insert(serial.toString(), device);
    }
}

void SerialExecutor::addOrUpdateDevice(const DeviceRecord &device)
{
    const QVariant serial = device.value(QStringLiteral("serial_id"));
    if (isText(serial))
        deviceTable.insert(serial.toString(), device);
}

void SerialExecutor::removeDevice(const QString &serial)
{
    deviceTable.remove(serial);
    sequenceBySerial.remove(serial);
    linkAliveBySerial.remove(serial);
    announced.remove(serial);
    missedProbes.remove(serial);
    lastAnswerAt.remove(serial);
    inFlight.remove(serial);
    printecCounter.remove(serial);
    _publishStatus();
}

std::optional<DeviceRecord> SerialExecutor::device(const QString &serial) const
{
    const auto it = deviceTable.constFind(serial);
    if (it == deviceTable.cend())
        return std::nullopt;
    return *it;
}

QString SerialExecutor::protocolOf(const DeviceRecord &device)
{
    const QString vendor = device.value(QStringLiteral("vendor")).toString().toLower();
    const QString type = device.value(QStringLiteral("device_type")).toString().toLower();
    if (type == u"pos")
        return vendor == u"dsk" ? QStringLiteral("printec") : QStringLiteral("pay_terminal");
    return vendor;
}

int SerialExecutor::_nextIter(const QString &serial, const QString &protocol)
{
    const auto it = sequenceBySerial.constFind(serial);
    const int current = it != sequenceBySerial.cend() ? *it : DatecsFraming::_iterSeed(protocol);
    const int next = DatecsFraming::_iterAdvance(current, protocol);
    sequenceBySerial.insert(serial, next);
    return next;
}

// ---------------------------------------------------------------------------------------------
// Results

CommandResult SerialExecutor::_errorAck(const QString &serial, const QString &vendor)
{
    return CommandResult{
        {QStringLiteral("protocol"), 1.1},
        {QStringLiteral("answer"), QStringLiteral("{}")},
        {QStringLiteral("status"), QStringLiteral("ERROR")},
        {QStringLiteral("status_bytes"), QVariantList()},
        {QStringLiteral("message"), QStringLiteral("ok")},
        {QStringLiteral("serial"), serial},
        {QStringLiteral("vendor"), vendor},
    };
}

CommandResult SerialExecutor::_notConnectedAck(const QString &serial, const QString &vendor)
{
    CommandResult result = _errorAck(serial, vendor);
    result.insert(QStringLiteral("message"), QStringLiteral("not_connected"));
    return result;
}

CommandResult SerialExecutor::_notReadyAck(const QString &serial)
{
    CommandResult result = _errorAck(serial, QStringLiteral("tremol"));
    result.insert(QStringLiteral("message"), QStringLiteral("not_ready"));
    return result;
}

std::chrono::milliseconds SerialExecutor::printecWait(const Ask &ask, bool keepAlive)
{
    if (keepAlive)
        return std::chrono::seconds(5);
    const QVariant value = ask.value(QStringLiteral("timeout"));
    qint64 seconds = 0;
    if (isNumber(value)) {
        seconds = qint64(value.toDouble());
    } else if (isText(value)) {
        bool ok = false;
        seconds = value.toString().toLongLong(&ok);
        if (!ok)
            seconds = 0;
    }
    if (seconds < 1)
        seconds = 600;
    if (seconds > 10)
        seconds -= 5;
    return std::chrono::seconds(seconds);
}

// ---------------------------------------------------------------------------------------------
// Queue

QCoro::Task<CommandResult> SerialExecutor::handleAsk(QString serial, Ask ask)
{
    const QPointer<SerialExecutor> self(this);
    inFlight[serial] += 1;
    Lane &lane = lanes[serial];
    if (lane.running) {
        const Pending<bool> turn;
        lane.waiting.push_back(turn);
        co_await turn;
        if (!self)
            co_return _errorAck(serial, QString());
    }
    lanes[serial].running = true;

    CommandResult result;
    std::exception_ptr failure;
    try {
        result = co_await _doExecute(serial, ask);
    } catch (...) {
        failure = std::current_exception();
    }
    // The lane is released whatever happened, so that a failing command never blocks the next.
    if (self) {
        _releaseLane(serial);
        _finishInFlight(serial);
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

void SerialExecutor::_releaseLane(const QString &serial)
{
    Lane &lane = lanes[serial];
    if (lane.waiting.empty()) {
        lane.running = false;
        return;
    }
    // Hand the lane straight to the next command; it stays taken.
    const Pending<bool> next = lane.waiting.front();
    lane.waiting.pop_front();
    next.complete(true);
}

void SerialExecutor::_finishInFlight(const QString &serial)
{
    const auto it = inFlight.find(serial);
    if (it == inFlight.end())
        return;
    if (*it <= 1)
        inFlight.erase(it);
    else
        *it -= 1;
}

// ---------------------------------------------------------------------------------------------
// Routing

bool SerialExecutor::_isNonSerialCommand(const QString &command)
{
    if (command == u"copyToUsb" || command == u"printToPrinter" || command == u"copyToLocalPath")
        return true;
    // Any command naming a share operation, even inside a longer name ("getFileList").
    for (const QString &name : shareCommands())
        if (command.contains(name))
            return true;
    return false;
}

QCoro::Task<CommandResult> SerialExecutor::_doExecute(QString serial, Ask ask)
{
    const auto found = deviceTable.constFind(serial);
    if (found == deviceTable.cend()) {
        debugPrint(QStringLiteral("[Executor] Unknown device: %1").arg(serial));
        co_return _errorAck(serial, QString());
    }
    const DeviceRecord device = *found;
    const bool datecsX = isExactlyTrue(device.value(QStringLiteral("datecs_x")));
    const QString deviceType = device.value(QStringLiteral("device_type")).toString().toLower();
    const QString protocol = protocolOf(device);

    if (FiscalSimulator::enabled()) {
        const QByteArray data = decodeData(ask, false);
        co_return FiscalSimulator::answer(serial, protocol, device, commandCode(ask), bytesText(data));
    }

    const QString command = textField(ask, kCommand);
    const bool keepAlive = isExactlyTrue(ask.value(QStringLiteral("__keepalive__")));

    // Commands the bridge carries out itself.
    LocalCommands *local = localCommands;
    const auto refuse = [&] {
        debugPrint(QStringLiteral("[Executor] Non-serial command \"%1\" not implemented").arg(command));
        return _errorAck(serial, protocol);
    };
    if (command == u"copyToUsb") {
        if (!local)
            co_return refuse();
        if (deviceType == u"bluetooth" && protocol == u"direct")
            co_return co_await local->_directBtPrint(serial, device, ask);
        co_return co_await local->_copyToUsb(serial, device, ask);
    }
    if (command == u"printToPrinter" && deviceType == u"local") {
        if (!local)
            co_return refuse();
        co_return co_await local->_printToLocalPrinter(serial, device, ask);
    }
    if (command == u"copyToLocalPath" && deviceType == u"path") {
        if (!local)
            co_return refuse();
        co_return co_await local->_copyToLocalPath(serial, device, ask);
    }
    if (deviceType == u"share" && shareCommands().contains(command)) {
        if (!local)
            co_return refuse();
        co_return co_await local->_shareFolder(serial, device, ask);
    }
    if (_isNonSerialCommand(command))
        co_return refuse();

    // Device frames.
    const std::optional<Link> link = _chooseLink(serial, device, keepAlive);
    if (!link)
        co_return _notConnectedAck(serial, protocol);

    const QByteArray data = decodeData(ask, true);

    if (protocol == u"printec")
        co_return co_await _executePrintec(serial, device, ask, data, *link, keepAlive);

    if (protocol == u"direct") {
        debugPrint(QStringLiteral("[Executor] Direct → %1 %2b raw").arg(serial).arg(data.size()));
        link->writer(data);
        co_return CommandResult{
            {QStringLiteral("protocol"), 1.1},
            {QStringLiteral("answer"), QVariantList()},
            {QStringLiteral("status"), QStringLiteral("OK")},
            {QStringLiteral("status_bytes"), QVariantList()},
            {QStringLiteral("message"), QStringLiteral("ok")},
            {QStringLiteral("serial"), serial},
            {QStringLiteral("vendor"), QStringLiteral("direct")},
        };
    }

    co_return co_await _runFrame(serial, device, protocol, datecsX, keepAlive, *link, data, commandCode(ask));
}

QCoro::Task<CommandResult> SerialExecutor::_runFrame(QString serial, DeviceRecord device, QString protocol,
                                                     bool datecsX, bool keepAlive, Link link, QByteArray data,
                                                     qint64 cmd)
{
    const QPointer<SerialExecutor> self(this);
    const QString dataText = bytesText(data);
    const int seq = _nextIter(serial, protocol);
    QByteArray frame;
    if (protocol == u"tremol") {
        frame = TremolFraming::_buildTremol(seq, int(cmd), dataText);
    } else if (protocol == u"pay_terminal") {
        PayTerminalFraming::Built built = PayTerminalFraming::_buildPos(cmd, dataText);
        if (!built.error.isEmpty()) {
            debugPrint(QStringLiteral("[Executor] Build error for %1: %2").arg(serial, built.error));
            co_return _errorAck(serial, protocol);
        }
        frame = built.frame;
    } else if (datecsX) {
        frame = DatecsFraming::_buildDatecsX(seq, int(cmd), dataText);
    } else {
        frame = DatecsFraming::_buildDatecs(seq, int(cmd), dataText);
    }

    if (!keepAlive) {
        debugPrint(QStringLiteral("[Executor] → %1 vendor=%2 cmd=0x%3 data=%4b packet[%5]: %6")
                       .arg(serial, protocol, QString::number(cmd, 16))
                       .arg(dataText.size())
                       .arg(frame.size())
                       .arg(hexFrame(frame)));
    }

    try {
        if (protocol == u"tremol") {
            const TremolClear outcome = co_await TremolFraming::_tremolClear(link.writer, link.stream, timings);
            if (outcome != TremolClear::ready) {
                debugPrint(QStringLiteral("[Executor] Tremol clear failed for %1 (%2)").arg(serial, tremolClearName(outcome)));
                co_return outcome == TremolClear::notReady ? _notReadyAck(serial) : _errorAck(serial, protocol);
            }
            if (!self)
                co_return _errorAck(serial, protocol);
        }

        ReplyReader reader(link.stream, protocol, datecsX, keepAlive, timings);
        reader.start();
        link.writer(frame);
        const Response reply = co_await reader.result();

        if (!keepAlive) {
            debugPrint(QStringLiteral("[Executor] ← %1 status=%2 answer=%3b statusBytes=%4")
                           .arg(serial, reply.status)
                           .arg(reply.answer.size())
                           .arg(printedList(reply.statusBytes)));
        }
        const CommandResult result = resultOf(serial, protocol, reply);
        // A device removed while its command ran keeps no keep-alive state.
        if (self && reply.status == u"OK" && isProbed(device) && deviceTable.contains(serial))
            markAnswered(serial, result);
        co_return result;
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("[Executor] Execute error for %1: %2").arg(serial, QString::fromStdString(e.what())));
        co_return _errorAck(serial, protocol);
    }
}

std::optional<SerialExecutor::Link> SerialExecutor::_chooseLink(const QString &serial, const DeviceRecord &device,
                                                                bool keepAlive)
{
    for (CommandLinks *links : std::as_const(routing)) {
        if (!links->routes(device))
            continue;
        std::optional<DeviceLink> link = links->linkFor(serial, device, keepAlive);
        if (!link) {
            if (links->notConnectedLoud() || !keepAlive)
                debugPrint(links->notConnectedLine(device).arg(serial));
            return std::nullopt;
        }
        // The writer checks that the executor still exists: a command can outlive it by its
        // time-out, and the link it chose may be gone with it.
        return Link{link->stream, [self = QPointer<SerialExecutor>(this), write = std::move(link->writer)](const QByteArray &bytes) {
                        if (!self)
                            throw LinkWriteError(QStringLiteral("the executor was closed"));
                        write(bytes);
                    }};
    }
    return std::nullopt;
}

QCoro::Task<CommandResult> SerialExecutor::_executePrintec(QString serial, DeviceRecord device, Ask ask,
                                                           QByteArray data, Link link, bool keepAlive)
{
    Q_UNUSED(device);
    const QPointer<SerialExecutor> self(this);
    QByteArray request = data;
    if (request.isEmpty()) {
        const int n = printecCounter.value(serial, 0) % 999 + 1;
        printecCounter.insert(serial, n);
        request = Printec::handshake(n);
    }
    PrintecExchange exchange(link.stream, link.writer, keepAlive, timings);
    const PrintecExchange::Outcome outcome = co_await exchange.run(request, printecWait(ask, keepAlive));

    if (outcome.ok()) {
        const std::optional<PrintecHeader> header = PrintecHeader::parse(outcome.answer);
        const CommandResult result{
            {QStringLiteral("protocol"), 1.1},
            {QStringLiteral("answer"), byteList(outcome.answer)},
            {QStringLiteral("status"), QStringLiteral("OK")},
            {QStringLiteral("status_bytes"), QVariantList{header ? header->code.toInt() : 0}},
            {QStringLiteral("message"), QStringLiteral("ok")},
            {QStringLiteral("serial"), serial},
            {QStringLiteral("vendor"), QStringLiteral("pay_terminal")},
        };
        if (self && deviceTable.contains(serial))
            markAnswered(serial, result);
        co_return result;
    }
    if (!keepAlive)
        debugPrint(QStringLiteral("[Executor] Printec %1: %2").arg(serial, outcome.error));
    CommandResult result = _errorAck(serial, QStringLiteral("pay_terminal"));
    result.insert(QStringLiteral("message"), outcome.error);
    co_return result;
}

// ---------------------------------------------------------------------------------------------
// Keep-alive

std::optional<SerialExecutor::Probe> SerialExecutor::_probeFor(const QString &protocol)
{
    if (protocol == u"datecs")
        return Probe{0x5A, QByteArray(1, '\x09')};
    if (protocol == u"tremol")
        return Probe{0x20, {}};
    if (protocol == u"pay_terminal")
        return Probe{0x3D, QByteArray(1, '\x00')};
    if (protocol == u"printec")
        return Probe{0, {}};
    return std::nullopt;
}

bool SerialExecutor::isProbed(const DeviceRecord &device)
{
    return _probeFor(protocolOf(device)).has_value();
}

std::optional<bool> SerialExecutor::linkAlive(const QString &serial) const
{
    const auto it = linkAliveBySerial.constFind(serial);
    if (it == linkAliveBySerial.cend())
        return std::nullopt;
    return *it;
}

void SerialExecutor::startKeepAlive()
{
    keepAliveTimer = std::make_unique<QTimer>();
    keepAliveTimer->setInterval(timings.keepAliveTick);
    connect(keepAliveTimer.get(), &QTimer::timeout, this, &SerialExecutor::_probeAll);
    keepAliveTimer->start();
    _probeAll();
}

void SerialExecutor::stopKeepAlive()
{
    keepAliveTimer.reset();
}

void SerialExecutor::resetAnnouncements()
{
    announced.clear();
    lastAnswerAt.clear();
}

void SerialExecutor::_probeAll()
{
    const QMap<QString, DeviceRecord> snapshot = deviceTable;
    const qint64 now = timings.now();
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        const DeviceRecord &device = it.value();
        if (!isText(device.value(QStringLiteral("serial_id"))))
            continue;
        if (!isExactlyTrue(device.value(QStringLiteral("is_active"))))
            continue;
        const std::optional<Probe> probe = _probeFor(protocolOf(device));
        if (!probe)
            continue;
        const QString serial = it.key();
        if (inFlight.value(serial) >= 1)
            continue;
        const auto last = lastAnswerAt.constFind(serial);
        if (last != lastAnswerAt.cend() && now - *last <= timings.answerFresh.count())
            continue;
        // Not awaited: the probe runs through the device's queue and reports by itself.
        _probeOne(serial, *probe);
    }
}

QCoro::Task<void> SerialExecutor::_probeOne(QString serial, Probe probe)
{
    const QPointer<SerialExecutor> self(this);
    const Ask ask{
        {kCommand, QStringLiteral("ask")},
        {QStringLiteral("cmd"), probe.cmd},
        {kData, QString::fromLatin1(probe.data.toBase64())},
        {QStringLiteral("__keepalive__"), true},
    };
    CommandResult result;
    try {
        result = co_await handleAsk(serial, ask);
    } catch (...) {
        result = CommandResult{{QStringLiteral("status"), QStringLiteral("ERROR")}};
    }
    // A device removed while its probe ran has no state left to update.
    if (!self || !deviceTable.contains(serial))
        co_return;

    const QString status = result.value(QStringLiteral("status")).toString();
    const QString message = result.value(QStringLiteral("message")).toString();
    if (status == u"OK" || message == u"not_ready") {
        // A Tremol printer that stays busy is alive all the same.
        markAnswered(serial, result);
        co_return;
    }
    if (message == u"not_connected") {
        if (linkAliveBySerial.value(serial, false)) {
            markLost(serial);
            if (onUnregister)
                onUnregister(serial);
        }
        co_return;
    }

    const int count = ++missedProbes[serial];
    if (count < 2)
        co_return;
    const auto alive = linkAliveBySerial.constFind(serial);
    if (alive != linkAliveBySerial.cend() && !*alive)
        co_return; // already withdrawn
    linkAliveBySerial.insert(serial, false);
    announced.remove(serial);
    _publishStatus();
    const QVariantList statusBytes = result.value(QStringLiteral("status_bytes")).toList();
    const QString reason = statusBytes.isEmpty()
                               ? QStringLiteral("no reply")
                               : QStringLiteral("status=0x%1").arg(statusBytes.first().toInt(), 0, 16);
    debugPrint(QStringLiteral("[KeepAlive] %1 — NOT answering (%2) after %3 probes — unregistering")
                   .arg(serial, reason)
                   .arg(count));
    if (onUnregister)
        onUnregister(serial);
}

void SerialExecutor::markAnswered(const QString &serial, const CommandResult &result)
{
    lastAnswerAt.insert(serial, timings.now());
    missedProbes.remove(serial);
    if (!linkAliveBySerial.value(serial, false)) {
        linkAliveBySerial.insert(serial, true);
        _publishStatus();
        debugPrint(QStringLiteral("[KeepAlive] %1 — answering%2").arg(serial, _detail(result)));
    }
    if (!announced.contains(serial)) {
        announced.insert(serial);
        debugPrint(QStringLiteral("[KeepAlive] %1 — announcing to the server").arg(serial));
        const auto it = deviceTable.constFind(serial);
        if (it != deviceTable.cend() && onRegister) {
            const DeviceRecord device = *it;
            onRegister(serial, device);
        }
    }
}

void SerialExecutor::markLost(const QString &serial)
{
    lastAnswerAt.remove(serial);
    missedProbes.remove(serial);
    announced.remove(serial);
    if (linkAliveBySerial.value(serial, false)) {
        linkAliveBySerial.insert(serial, false);
        _publishStatus();
        debugPrint(QStringLiteral("[KeepAlive] %1 — link lost").arg(serial));
    }
}

void SerialExecutor::_publishStatus()
{
    linkStatusValue.set(linkAliveBySerial);
}

QString SerialExecutor::_detail(const CommandResult &result)
{
    const QVariant answer = result.value(QStringLiteral("answer"));
    if (answer.typeId() == QMetaType::QVariantList) {
        const QVariantList bytes = answer.toList();
        qsizetype tab = -1;
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if (bytes.at(i).toInt() == 0x09) {
                tab = i;
                break;
            }
        }
        if (tab > 0) {
            QString code;
            for (qsizetype i = 0; i < tab; ++i)
                code += QChar(char16_t(bytes.at(i).toInt() & 0xFF));
            return QStringLiteral(" (ErrorCode=%1)").arg(code);
        }
    }
    const QVariantList statusBytes = result.value(QStringLiteral("status_bytes")).toList();
    if (!statusBytes.isEmpty())
        return QStringLiteral(" (ST=0x%1)").arg(statusBytes.first().toInt(), 0, 16);
    return QString();
}
