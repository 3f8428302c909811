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
    if (done.isDone())
        return;
    timer.stop();
    disconnect(subscription);
    done.complete(std::move(response));
}

void ReplyReader::_onTimeout()
{
    if (done.isDone())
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
    if (done.isDone())
        return;
    const bool datecs = protocol == u"datecs";
    // A Datecs printer that is busy sends SYN until it can answer; each one buys it more time,
    // but only until its frame has begun.
    if (datecs && !started && bytes.contains('\x16'))
        timer.start(timings.replyTimeout);
    if (!keepAlive) {
        debugPrint(QStringLiteral("[Executor] _readResponse chunk[%1]: %2").arg(bytes.size()).arg(hexList(bytes)));
    }
    if (datecs && !started) {
        bytes.replace(QByteArrayView("\x16", 1), QByteArrayView());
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
