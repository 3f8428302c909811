#include "executor/SerialExecutor.h"

#include "executor/CommandResults.h"
#include "links/DeviceLinks.h"
#include "executor/FiscalSimulator.h"
#include "executor/LocalCommands.h"
#include "executor/ReplyReader.h"
#include "executor/framing/Datecs.h"
#include "executor/framing/PayTerminal.h"
#include "executor/framing/Printec.h"
#include "executor/framing/Tremol.h"
#include "logging/DebugPrint.h"
#include "store/DeviceFields.h"

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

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

// The command code of an Ask, or why it is refused.
struct CommandCode
{
    qint64 value = 0;
    QString refusal; // empty when `value` holds the code
};

// A number that is not whole, or too large for any code field, is refused: rounded or wrapped it
// would make the device run another command.
CommandCode codeOfNumber(double number, const QString &shown)
{
    if (!std::isfinite(number) || std::trunc(number) != number)
        return {0, QStringLiteral("cmd %1 is not a whole number").arg(shown)};
    // 2^63, exactly: every double below it converts to a qint64 without overflow.
    if (number < -9223372036854775808.0 || number >= 9223372036854775808.0)
        return {0, QStringLiteral("cmd %1 does not fit in a command code").arg(shown)};
    return {qint64(number), QString()};
}

// `cmd`: a number, or a text in decimal or with a "0x" prefix in hexadecimal. A text that is no
// number at all, an absent `cmd` and any other type give 0. A number, or a number's text, that is
// not whole or does not fit is refused.
CommandCode commandCode(const Ask &ask)
{
    const QVariant value = ask.value(QStringLiteral("cmd"));
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return {value.toLongLong(), QString()};
    case QMetaType::ULongLong:
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return {0, QStringLiteral("cmd %1 does not fit in a command code").arg(value.toULongLong())};
        return {value.toLongLong(), QString()};
    case QMetaType::Double:
    case QMetaType::Float:
        return codeOfNumber(value.toDouble(), QString::number(value.toDouble(), 'g', 17));
    default:
        break;
    }
    if (!isText(value))
        return {};
    const QString text = value.toString();
    const QString shown = u'"' + text + u'"';
    const QString trimmed = text.trimmed();
    bool ok = false;
    if (trimmed.startsWith(u"0x", Qt::CaseInsensitive)) {
        const qint64 code = trimmed.mid(2).toLongLong(&ok, 16);
        if (ok)
            return {code, QString()};
        static const QRegularExpression hexDigits(QStringLiteral("^[+-]?[0-9A-Fa-f]+$"));
        if (hexDigits.match(trimmed.mid(2)).hasMatch())
            return {0, QStringLiteral("cmd %1 does not fit in a command code").arg(shown)};
        return {};
    }
    const qint64 code = trimmed.toLongLong(&ok, 10);
    if (ok)
        return {code, QString()};
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    if (integer.match(trimmed).hasMatch())
        return {0, QStringLiteral("cmd %1 does not fit in a command code").arg(shown)};
    // A decimal number with a point or an exponent counts as the number it writes, judged on its
    // digits (a double would make "1e-400" zero and "74.00000000000000001" whole).
    static const QRegularExpression decimal(
        QStringLiteral("^([+-]?)([0-9]*)(?:\\.([0-9]*))?(?:[eE]([+-]?[0-9]+))?$"));
    const QRegularExpressionMatch number = decimal.match(trimmed);
    if (!number.hasMatch() || (number.captured(2).isEmpty() && number.captured(3).isEmpty()))
        return {};
    const QString digits = number.captured(2) + number.captured(3);
    qint64 point = number.captured(2).size(); // digits before the point
    if (!number.captured(4).isEmpty()) {
        bool exponentOk = false;
        const qint64 exponent = number.captured(4).toLongLong(&exponentOk);
        // An exponent past any code moves every digit past either end of the field.
        const qint64 farAway = 1000000;
        point += exponentOk ? std::clamp(exponent, -farAway, farAway)
                            : (number.captured(4).startsWith(u'-') ? -farAway : farAway);
    }
    const qsizetype whole = qsizetype(std::clamp<qint64>(point, 0, digits.size()));
    for (qsizetype i = whole; i < digits.size(); ++i)
        if (digits.at(i) != u'0')
            return {0, QStringLiteral("cmd %1 is not a whole number").arg(shown)};
    QString integral = digits.left(whole);
    while (integral.startsWith(u'0'))
        integral.remove(0, 1);
    if (integral.isEmpty())
        return {0, QString()};
    // Zeros the exponent adds; the largest qint64 has 19 digits.
    const qint64 zeros = std::max<qint64>(point - digits.size(), 0);
    if (integral.size() + zeros > 19)
        return {0, QStringLiteral("cmd %1 does not fit in a command code").arg(shown)};
    integral += QString(qsizetype(zeros), u'0');
    const qint64 parsed = (number.captured(1) + integral).toLongLong(&ok, 10);
    if (!ok)
        return {0, QStringLiteral("cmd %1 does not fit in a command code").arg(shown)};
    return {parsed, QString()};
}

// `data`: base64 with every white-space character removed. A decoding failure gives no bytes.
QByteArray decodeData(const Ask &ask, bool logFailure)
{
    const QString raw = AskFields::text(ask, kData);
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

} // namespace

SerialExecutor::SerialExecutor(QList<CommandLinks *> links, LocalCommands *localCommands, ExecutorTimings timings,
                               QObject *parent)
    : QObject(parent),
      localCommands(localCommands),
      timings(timings),
      probing(
          KeepAlive::Host{
              [this] { return _deviceTable(); },
              [this](const QString &serial) { return device(serial); },
              [this](const QString &serial) {
                  const auto lane = lanes.constFind(serial);
                  return lane != lanes.cend() && lane->inFlight >= 1;
              },
              [this](QString serial, Ask ask) { return handleAsk(std::move(serial), std::move(ask)); },
          },
          timings)
{
    probing.onRegister = [this](const QString &serial, const DeviceRecord &device) {
        if (onRegister)
            onRegister(serial, device);
    };
    probing.onUnregister = [this](const QString &serial) {
        if (onUnregister)
            onUnregister(serial);
    };
    for (CommandLinks *kind : std::as_const(links))
        if (kind)
            routing.append(kind);
}

SerialExecutor::~SerialExecutor()
{
    // Commands still waiting for their turn end with the generic error once the executor is
    // gone (they resume from the event loop and find it closed); a running command ends by
    // its own time-out.
    for (Lane &lane : lanes) {
        for (const PendingResult<bool> &turn : lane.waiting)
            turn.settle(false);
    }
}

// ---------------------------------------------------------------------------------------------
// Device table

// Only the records are replaced: sequence numbers, Printec counters and queues stay with their
// lanes.
void SerialExecutor::updateDevices(const QList<DeviceRecord> &devices)
{
    for (Lane &lane : lanes)
        lane.record.reset();
    for (const DeviceRecord &device : devices) {
        if (const auto serial = DeviceFields::textOnly(device, QStringLiteral("serial_id")))
            lanes[*serial].record = device;
    }
    for (auto it = lanes.begin(); it != lanes.end();)
        it = it->holdsNothing() ? lanes.erase(it) : std::next(it);
}

void SerialExecutor::addOrUpdateDevice(const DeviceRecord &device)
{
    if (const auto serial = DeviceFields::textOnly(device, QStringLiteral("serial_id")))
        lanes[*serial].record = device;
}

// The device's commands that are queued or running keep their place and their count: they end
// on their own (a queued one finds no record and answers "Unknown device"), and until then the
// executor stays busy.
void SerialExecutor::removeDevice(const QString &serial)
{
    const auto it = lanes.find(serial);
    if (it != lanes.end()) {
        it->record.reset();
        it->sequence.reset();
        it->printecCounter = 0;
        _dropIfEmpty(serial);
    }
    probing.forget(serial);
}

std::optional<DeviceRecord> SerialExecutor::device(const QString &serial) const
{
    const auto it = lanes.constFind(serial);
    if (it == lanes.cend())
        return std::nullopt;
    return it->record;
}

bool SerialExecutor::busy() const
{
    return std::any_of(lanes.cbegin(), lanes.cend(), [](const Lane &lane) { return lane.inFlight > 0; });
}

QMap<QString, DeviceRecord> SerialExecutor::_deviceTable() const
{
    QMap<QString, DeviceRecord> table;
    for (auto it = lanes.cbegin(); it != lanes.cend(); ++it)
        if (it->record)
            table.insert(it.key(), *it->record);
    return table;
}

bool SerialExecutor::_isConfigured(const QString &serial) const
{
    const auto it = lanes.constFind(serial);
    return it != lanes.cend() && it->record.has_value();
}

void SerialExecutor::_dropIfEmpty(const QString &serial)
{
    const auto it = lanes.find(serial);
    if (it != lanes.end() && it->holdsNothing())
        lanes.erase(it);
}

QString SerialExecutor::protocolOf(const DeviceRecord &device)
{
    const QString vendor = device.value(QStringLiteral("vendor")).toString().toLower();
    const QString type = device.value(QStringLiteral("device_type")).toString().toLower();
    if (type == u"pos")
        return vendor == u"dsk" ? QStringLiteral("printec") : QStringLiteral("pay_terminal");
    return vendor;
}

int SerialExecutor::_peekIter(const QString &serial, const QString &protocol) const
{
    const auto lane = lanes.constFind(serial);
    const int current = lane != lanes.cend() && lane->sequence ? *lane->sequence : DatecsFraming::_iterSeed(protocol);
    return DatecsFraming::_iterAdvance(current, protocol);
}

int SerialExecutor::_nextIter(const QString &serial, const QString &protocol)
{
    const int next = _peekIter(serial, protocol);
    lanes[serial].sequence = next;
    return next;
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
    Lane &lane = lanes[serial];
    lane.inFlight += 1;
    if (lane.running) {
        const PendingResult<bool> turn;
        lane.waiting.push_back(turn);
        co_await turn;
        if (!self)
            co_return CommandResults::_errorAck(serial, QString());
    }
    // Looked up again: the map may have changed while this command waited.
    lanes[serial].running = true;

    CommandResult result;
    std::exception_ptr failure;
    try {
        result = co_await _doExecute(serial, ask);
    } catch (...) {
        failure = std::current_exception();
    }
    // The lane is released whatever happened, so that a failing command never blocks the next.
    if (self)
        _releaseLane(serial);
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

void SerialExecutor::_releaseLane(const QString &serial)
{
    Lane &lane = lanes[serial];
    lane.inFlight -= 1;
    if (lane.waiting.empty()) {
        lane.running = false;
        _dropIfEmpty(serial);
        return;
    }
    // Hand the lane straight to the next command; it stays taken.
    const PendingResult<bool> next = lane.waiting.front();
    lane.waiting.pop_front();
    next.settle(true);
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
    const std::optional<DeviceRecord> found = device(serial);
    if (!found) {
        debugPrint(QStringLiteral("[Executor] Unknown device: %1").arg(serial));
        co_return CommandResults::_errorAck(serial, QString());
    }
    const DeviceRecord device = *found;
    const bool datecsX = DeviceFields::flag(device, QStringLiteral("datecs_x"));
    const QString deviceType = device.value(QStringLiteral("device_type")).toString().toLower();
    const QString protocol = protocolOf(device);

    const CommandCode code = commandCode(ask);
    if (FiscalSimulator::enabled()) {
        if (!code.refusal.isEmpty()) {
            debugPrint(QStringLiteral("[Executor] Build error for %1: %2").arg(serial, code.refusal));
            co_return CommandResults::_errorAck(serial, protocol);
        }
        const QByteArray data = decodeData(ask, false);
        co_return FiscalSimulator::answer(serial, protocol, device, code.value, bytesText(data));
    }

    const QString command = AskFields::text(ask, kCommand);
    const bool keepAlive = isExactlyTrue(ask.value(QStringLiteral("__keepalive__")));

    // Commands the bridge carries out itself.
    LocalCommands *local = localCommands;
    const auto refuse = [&] {
        debugPrint(QStringLiteral("[Executor] Non-serial command \"%1\" not implemented").arg(command));
        return CommandResults::_errorAck(serial, protocol);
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
        co_return CommandResults::_notConnectedAck(serial, protocol);

    const QByteArray data = decodeData(ask, true);

    if (protocol == u"printec")
        co_return co_await _executePrintec(serial, device, ask, data, *link, keepAlive);

    if (protocol == u"direct") {
        debugPrint(QStringLiteral("[Executor] Direct → %1 %2b raw").arg(serial).arg(data.size()));
        link->writer(data);
        co_return CommandResults::directWritten(serial);
    }

    if (!code.refusal.isEmpty()) {
        debugPrint(QStringLiteral("[Executor] Build error for %1: %2").arg(serial, code.refusal));
        co_return CommandResults::_errorAck(serial, protocol);
    }
    co_return co_await _runFrame(serial, device, protocol, datecsX, keepAlive, *link, data, code.value);
}

QCoro::Task<CommandResult> SerialExecutor::_runFrame(QString serial, DeviceRecord device, QString protocol,
                                                     bool datecsX, bool keepAlive, Link link, QByteArray data,
                                                     qint64 cmd)
{
    const QPointer<SerialExecutor> self(this);
    const QString dataText = bytesText(data);
    // The frame is built with the device's next number, which is taken only when the frame is
    // written: a printer reads a frame with the SEQ of the one before it as a retransmission and
    // answers the old reply, so a refused or unsent frame must not use up a number.
    const int seq = _peekIter(serial, protocol);
    // A code or data that do not fit the protocol's fields are refused before anything is
    // written: cut to fit, they would make the device run another command.
    QByteArray frame;
    QString refusal;
    if (protocol == u"tremol") {
        refusal = TremolFraming::_refusal(cmd, dataText);
        if (refusal.isEmpty())
            frame = TremolFraming::_buildTremol(seq, int(cmd), dataText);
    } else if (protocol == u"pay_terminal") {
        PayTerminalFraming::Built built = PayTerminalFraming::_buildPos(cmd, dataText);
        refusal = built.error;
        frame = built.frame;
    } else if (datecsX) {
        refusal = DatecsFraming::_refusalX(cmd, data.size());
        if (refusal.isEmpty())
            frame = DatecsFraming::_buildDatecsX(seq, int(cmd), dataText);
    } else {
        refusal = DatecsFraming::_refusal(cmd, data.size());
        if (refusal.isEmpty())
            frame = DatecsFraming::_buildDatecs(seq, int(cmd), dataText);
    }
    if (!refusal.isEmpty()) {
        debugPrint(QStringLiteral("[Executor] Build error for %1: %2").arg(serial, refusal));
        co_return CommandResults::_errorAck(serial, protocol);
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
                co_return outcome == TremolClear::notReady ? CommandResults::_notReadyAck(serial) : CommandResults::_errorAck(serial, protocol);
            }
            if (!self)
                co_return CommandResults::_errorAck(serial, protocol);
        }

        ReplyReader reader(link.stream, protocol, datecsX, keepAlive, timings);
        reader.start();
        lanes[serial].sequence = seq;
        link.writer(frame);
        const Response reply = co_await reader.result();

        if (!keepAlive) {
            debugPrint(QStringLiteral("[Executor] ← %1 status=%2 answer=%3b statusBytes=%4")
                           .arg(serial, reply.status)
                           .arg(reply.answer.size())
                           .arg(printedList(reply.statusBytes)));
        }
        const CommandResult result =
            CommandResults::deviceReply(serial, protocol, reply.answer, reply.status, reply.statusBytes);
        // A device removed while its command ran keeps no keep-alive state.
        if (self && reply.status == u"OK" && isProbed(device) && _isConfigured(serial))
            markAnswered(serial, result);
        co_return result;
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("[Executor] Execute error for %1: %2").arg(serial, QString::fromStdString(e.what())));
        co_return CommandResults::_errorAck(serial, protocol);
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
        Lane &lane = lanes[serial];
        lane.printecCounter = lane.printecCounter % 999 + 1;
        const int n = lane.printecCounter;
        request = Printec::handshake(n);
    }
    PrintecExchange exchange(link.stream, link.writer, keepAlive, timings);
    const PrintecExchange::Outcome outcome = co_await exchange.run(request, printecWait(ask, keepAlive));

    if (outcome.ok()) {
        const std::optional<PrintecHeader> header = PrintecHeader::parse(outcome.answer);
        const CommandResult result =
            CommandResults::deviceReply(serial, QStringLiteral("pay_terminal"), byteList(outcome.answer),
                                        QStringLiteral("OK"), QVariantList{header ? header->code.toInt() : 0});
        if (self && _isConfigured(serial))
            markAnswered(serial, result);
        co_return result;
    }
    if (!keepAlive)
        debugPrint(QStringLiteral("[Executor] Printec %1: %2").arg(serial, outcome.error));
    co_return CommandResults::errorWithMessage(serial, QStringLiteral("pay_terminal"), outcome.error);
}

// ---------------------------------------------------------------------------------------------
// Keep-alive

bool SerialExecutor::isProbed(const DeviceRecord &device)
{
    return KeepAlive::_probeFor(protocolOf(device)).has_value();
}
