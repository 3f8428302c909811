#include "executor/ReplyReader.h"

#include "links/DeviceLinks.h"
#include "executor/framing/Datecs.h"
#include "executor/framing/Tremol.h"
#include "logging/DebugPrint.h"

namespace {

QString hexList(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

} // namespace

ReplyReader::ReplyReader(ReplyStream *stream, QString protocol, bool datecsX, bool keepAlive, ExecutorTimings timings)
    : stream(stream), protocol(std::move(protocol)), datecsX(datecsX), keepAlive(keepAlive), timings(std::move(timings))
{
    timer.setSingleShot(true);
    // The reply time-out is part of the device protocols: a coarse timer could end it early.
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &ReplyReader::_onTimeout);
}

void ReplyReader::start()
{
    timer.start(timings.replyTimeout);
    if (stream)
        subscription = connect(stream, &ReplyStream::chunk, this, &ReplyReader::_onChunk);
}

void ReplyReader::_complete(Response response)
{
    if (done.isSettled())
        return;
    timer.stop();
    disconnect(subscription);
    done.settle(std::move(response));
}

void ReplyReader::_onTimeout()
{
    if (done.isSettled())
        return;
    if (!keepAlive) {
        debugPrint(QStringLiteral("[Executor] _readResponse TIMEOUT — no complete frame received (vendor=%1 buffer=%2b started=%3)")
                       .arg(protocol)
                       .arg(buffer.size() + pos.buffered())
                       .arg(started ? u"true" : u"false"));
    }
    _complete(Response::error());
}

void ReplyReader::_onChunk(QByteArray bytes)
{
    if (done.isSettled())
        return;
    const bool datecs = protocol == u"datecs";
    if (!keepAlive) {
        debugPrint(QStringLiteral("[Executor] _readResponse chunk[%1]: %2").arg(bytes.size()).arg(hexList(bytes)));
    }
    if (datecs && !started) {
        // A Datecs printer that is busy sends SYN until it can answer; each one buys it more time,
        // but only until its frame has begun. Only the bytes before the frame's start are SYNs: a
        // 0x16 inside the frame (in the same chunk) is part of the reply.
        const qsizetype start = bytes.indexOf('\x01');
        QByteArray before = start < 0 ? bytes : bytes.left(start);
        if (before.contains('\x16')) {
            timer.start(timings.replyTimeout);
            before.replace(QByteArrayView("\x16", 1), QByteArrayView());
            bytes = start < 0 ? before : before + bytes.mid(start);
        }
        if (!bytes.isEmpty() && bytes.at(0) == '\x15') {
            debugPrint(QStringLiteral("[Executor] NAK(0x15) — device rejected frame. If device is DP-25MX or similar, "
                                      "enable \"Datecs X protocol\" in device settings (datecs_x = true)."));
            _complete(Response::error());
            return;
        }
    }
    if (protocol == u"pay_terminal") {
        if (std::optional<Response> reply = pos.feed(bytes))
            _complete(std::move(*reply));
        return;
    }
    if (protocol == u"tremol")
        _walk(bytes, '\x02', '\x0A');
    else
        _walk(bytes, '\x01', '\x03');
}

void ReplyReader::_walk(const QByteArray &bytes, char startByte, char endByte)
{
    const bool tremol = protocol == u"tremol";
    for (char c : bytes) {
        if (!started && (c == startByte || (tremol && c == '\x06')))
            started = true;
        if (!started)
            continue;
        buffer.append(c);
        if (c == endByte) {
            if (tremol)
                _complete(TremolFraming::_parseTremol(buffer));
            else
                _complete(datecsX ? DatecsFraming::_parseDatecsX(buffer) : DatecsFraming::_parseDatecs(buffer));
            return;
        }
    }
}
