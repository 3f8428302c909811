#include "executor/framing/Printec.h"

#include "links/DeviceLinks.h"
#include "logging/DebugPrint.h"

#include <QRegularExpression>

std::optional<PrintecHeader> PrintecHeader::parse(const QByteArray &message)
{
    if (message.size() < 12)
        return std::nullopt;
    static const QRegularExpression form(QStringLiteral("^\\d{3}[01]\\d{2}\\d{3}\\d{3}$"));
    const QString head = QString::fromLatin1(message.left(12));
    if (!form.match(head).hasMatch())
        return std::nullopt;
    return PrintecHeader{head.mid(0, 3), head.at(3) == u'1', head.mid(4, 2), head.mid(6, 3), head.mid(9, 3)};
}

quint8 Printec::lrc(const QByteArray &message)
{
    quint8 value = 0;
    for (char c : message)
        value ^= quint8(c);
    return value ^ quint8(ETX);
}

std::optional<QByteArray> Printec::frame(const QByteArray &message, QString *error)
{
    for (char c : message) {
        const quint8 b = quint8(c);
        if ((b < 0x20 || b > 0x7F) && c != FS) {
            if (error)
                *error = QStringLiteral("Printec message byte 0x%1 is outside 0x20–0x7F").arg(b, 2, 16, QLatin1Char('0'));
            return std::nullopt;
        }
    }
    QByteArray framed;
    framed.reserve(message.size() + 3);
    framed.append(STX);
    framed.append(message);
    framed.append(ETX);
    framed.append(char(lrc(message)));
    return framed;
}

QString Printec::_num(int n)
{
    // Mathematical modulo, so that 0 and negative numbers still land in 1..999.
    const int folded = (((n - 1) % 999) + 999) % 999 + 1;
    return QStringLiteral("%1").arg(folded, 3, 10, QLatin1Char('0'));
}

QByteArray Printec::handshake(int n)
{
    QByteArray message = QByteArrayLiteral("101000999");
    message.append(_num(n).toLatin1());
    message.append(FS);
    message.append("M");
    message.append("TEST0100");
    return message;
}

QString Printec::show(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        const quint8 b = quint8(c);
        switch (b) {
        case 0x02:
            text += u"<STX>";
            break;
        case 0x03:
            text += u"<ETX>";
            break;
        case 0x06:
            text += u"<ACK>";
            break;
        case 0x15:
            text += u"<NAK>";
            break;
        case 0x1C:
            text += u"<FS>";
            break;
        default:
            if (b < 0x20 || b > 0x7E)
                text += QStringLiteral("<%1>").arg(b, 2, 16, QLatin1Char('0'));
            else
                text += QChar(b);
        }
    }
    return text;
}

QString Printec::duration(std::chrono::microseconds value)
{
    const qint64 total = value.count();
    const qint64 micros = total % 1'000'000;
    const qint64 seconds = total / 1'000'000;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'))
        .arg(micros, 6, 10, QLatin1Char('0'));
}

PrintecExchange::PrintecExchange(ReplyStream *stream, LinkWriter writer, bool quiet, ExecutorTimings timings)
    : stream(stream), writer(std::move(writer)), quiet(quiet), timings(std::move(timings))
{
}

PrintecExchange::~PrintecExchange() = default;

void PrintecExchange::_log(const QString &text) const
{
    if (!quiet)
        debugPrint(QStringLiteral("[Printec] ") + text);
}

void PrintecExchange::_write(const QByteArray &bytes)
{
    writer(bytes);
}

QCoro::Task<PrintecExchange::Outcome> PrintecExchange::run(QByteArray request, std::chrono::milliseconds wait)
{
    const std::optional<PrintecHeader> header = PrintecHeader::parse(request);
    if (!header)
        co_return Outcome{{}, QStringLiteral("Printec message has no valid 12-character header")};
    QString refusal;
    const std::optional<QByteArray> framed = Printec::frame(request, &refusal);
    if (!framed)
        co_return Outcome{{}, refusal};

    subscription = std::make_unique<QObject>();
    if (stream)
        QObject::connect(stream, &ReplyStream::chunk, subscription.get(), [this](const QByteArray &bytes) { _onBytes(bytes); });

    Outcome outcome;
    try {
        if (!co_await _send(*framed, request)) {
            outcome.error = QStringLiteral("terminal did not acknowledge after 3 tries");
        } else {
            const QDeadlineTimer deadline(wait);
            const QString noAnswer = QStringLiteral("no answer within %1").arg(Printec::duration(wait));
            for (;;) {
                const qint64 left = deadline.remainingTime();
                if (left <= 0) {
                    outcome.error = noAnswer;
                    break;
                }
                const std::optional<LinkEvent> event = co_await _next(std::chrono::milliseconds(left));
                if (!event) {
                    outcome.error = noAnswer;
                    break;
                }
                if (event->isControl)
                    continue;
                const QByteArray &message = event->message;
                if (!event->lrcOk) {
                    _log(QStringLiteral("← bad LRC %1 → NAK").arg(Printec::show(message)));
                    _write(QByteArray(1, Printec::NAK));
                    continue;
                }
                _write(QByteArray(1, Printec::ACK));
                const std::optional<PrintecHeader> got = PrintecHeader::parse(message);
                if (!got) {
                    _log(QStringLiteral("← unreadable %1 → ACK, ignored").arg(Printec::show(message)));
                } else if (!got->isResponse && got->kind == u"01") {
                    _log(QStringLiteral("← HOLD %1 → ACK + reply").arg(Printec::show(message)));
                    const QByteArray reply = (got->prefix + QStringLiteral("101000") + got->number).toLatin1();
                    if (!co_await _send(*Printec::frame(reply), reply)) {
                        outcome.error = QStringLiteral("terminal did not acknowledge after 3 tries");
                        break;
                    }
                } else if (got->isResponse && got->kind == header->kind && got->number == header->number) {
                    _log(QStringLiteral("← %1 → ACK").arg(Printec::show(message)));
                    outcome.answer = message;
                    break;
                } else if (got->isResponse && got->kind == header->kind) {
                    _log(QStringLiteral("← answer to #%1, waiting for #%2: %3")
                             .arg(got->number, header->number, Printec::show(message)));
                } else {
                    _log(QStringLiteral("← unexpected %1 → ACK, ignored").arg(Printec::show(message)));
                }
            }
        }
    } catch (const std::exception &e) {
        outcome.error = QString::fromStdString(e.what());
    }
    subscription.reset();
    co_return outcome;
}

QCoro::Task<bool> PrintecExchange::_send(QByteArray frame, QByteArray message)
{
    for (int attempt = 1; attempt <= 3; ++attempt) {
        _write(frame);
        if (attempt == 1)
            _log(QStringLiteral("→ %1").arg(Printec::show(message)));
        else
            _log(QStringLiteral("→ %1 (try %2)").arg(Printec::show(message)).arg(attempt));
        const QDeadlineTimer deadline(timings.printecAckWait);
        for (;;) {
            const qint64 left = deadline.remainingTime();
            if (left <= 0)
                break;
            const std::optional<LinkEvent> event = co_await _next(std::chrono::milliseconds(left));
            if (!event)
                break;
            if (event->isControl && event->control == Printec::ACK)
                co_return true;
            if (event->isControl && event->control == Printec::NAK)
                break;
        }
    }
    co_return false;
}

QCoro::Task<std::optional<PrintecExchange::LinkEvent>> PrintecExchange::_next(std::chrono::milliseconds limit)
{
    if (!events.empty()) {
        LinkEvent event = std::move(events.front());
        events.pop_front();
        co_return event;
    }
    waiter.emplace();
    const Pending<std::optional<LinkEvent>> pending = *waiter;
    PendingTimeout timeout(pending, limit, std::optional<LinkEvent>());
    std::optional<LinkEvent> event = co_await pending;
    waiter.reset();
    co_return event;
}

void PrintecExchange::_deliver(LinkEvent event)
{
    if (waiter && !waiter->isDone()) {
        waiter->complete(std::move(event));
        return;
    }
    events.push_back(std::move(event));
}

void PrintecExchange::_onBytes(const QByteArray &bytes)
{
    buffer.append(bytes);
    while (!buffer.isEmpty()) {
        const char first = buffer.at(0);
        if (first == Printec::STX) {
            const qsizetype etx = buffer.indexOf(Printec::ETX);
            if (etx < 0 || etx + 1 >= buffer.size())
                return; // the frame is not complete yet
            const QByteArray message = buffer.mid(1, etx - 1);
            const bool lrcOk = quint8(buffer.at(etx + 1)) == Printec::lrc(message);
            buffer.remove(0, etx + 2);
            _deliver(LinkEvent{false, 0, message, lrcOk});
        } else if (first == Printec::ACK || first == Printec::NAK) {
            buffer.remove(0, 1);
            _deliver(LinkEvent{true, first, {}, false});
        } else {
            buffer.remove(0, 1);
        }
    }
}
