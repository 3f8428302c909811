#include "executor/framing/PayTerminal.h"

#include "executor/framing/Tremol.h"
#include "logging/DebugPrint.h"

PayTerminalFraming::Built PayTerminalFraming::_buildPos(qint64 cmd, const QString &data)
{
    const QString expanded = TremolFraming::expandEscapes(data);
    if (cmd < 0 || cmd > 255)
        return {{}, QStringLiteral("POS CMD %1 does not fit in one byte").arg(cmd)};
    if (expanded.size() > 65535)
        return {{}, QStringLiteral("POS DATA is %1 bytes; LH LL holds at most 65535").arg(expanded.size())};
    for (QChar c : expanded) {
        if (c.unicode() > 0xFF)
            return {{}, QStringLiteral("POS DATA holds code unit %1 above 0xFF").arg(c.unicode())};
    }
    if (cmd == 0) {
        debugPrint(QStringLiteral("[Executor] POS CMD is 0x00, which is not a documented command "
                                  "(0x3D Borica / 0x40 External internet)"));
    }

    const qsizetype n = expanded.size();
    QByteArray frame;
    frame.reserve(n + 6);
    frame.append('\x3E');
    frame.append(char(cmd));
    frame.append('\x00');
    frame.append(char(n >> 8));
    frame.append(char(n & 0xFF));
    frame.append(textBytes(expanded));
    quint8 check = 0;
    for (char c : frame)
        check ^= quint8(c);
    frame.append(char(check));
    return {frame, {}};
}

std::optional<Response> PosReassembler::feed(const QByteArray &chunk)
{
    buffer.append(chunk);
    // Several frames can arrive in one chunk (an event and the response behind it), so keep
    // going while the buffer holds complete frames.
    for (;;) {
        const qsizetype start = buffer.indexOf('\x3E');
        if (start < 0) {
            buffer.clear();
            return std::nullopt;
        }
        if (start > 0)
            buffer.remove(0, start);
        if (buffer.size() < 5)
            return std::nullopt;
        const quint8 cmd = quint8(buffer.at(1));
        const quint8 st = quint8(buffer.at(2));
        const qsizetype length = quint8(buffer.at(3)) * 256 + quint8(buffer.at(4));
        if (buffer.size() < length + 6)
            return std::nullopt;

        if (cmd != 0x00) {
            debugPrint(QStringLiteral("[Executor] POS event cmd=0x%1 len=%2 — discarded, still waiting for the response")
                           .arg(cmd, 0, 16)
                           .arg(length));
            buffer.remove(0, length + 6);
            continue;
        }

        const QByteArray frame = buffer.left(length + 6);
        buffer.remove(0, length + 6);
        quint8 computed = 0;
        for (qsizetype i = 0; i <= length + 4; ++i)
            computed ^= quint8(frame.at(i));
        const quint8 received = quint8(frame.at(length + 5));
        if (computed != received) {
            debugPrint(QStringLiteral("[Executor] POS CSUM mismatch: got 0x%1, computed 0x%2 over %3 bytes")
                           .arg(received, 0, 16)
                           .arg(computed, 0, 16)
                           .arg(length + 6));
            return Response::error(QByteArray(1, char(st)));
        }
        if (st != 0x00) {
            debugPrint(QStringLiteral("[Executor] POS ST=0x%1 (%2) — reader reported an error").arg(st, 0, 16).arg(st));
            return Response{frame.mid(5, length), QStringLiteral("ERROR"), QByteArray(1, char(st))};
        }
        return Response{frame.mid(5, length), QStringLiteral("OK"), QByteArray(1, char(st))};
    }
}
