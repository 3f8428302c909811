#include "FrameSplitter.h"

namespace {

char startByte(DeviceKind kind)
{
    switch (kind) {
    case DeviceKind::datecs:
    case DeviceKind::datecsX:
        return '\x01';
    case DeviceKind::tremol:
        return '\x02';
    case DeviceKind::payTerminal:
        return '\x3E';
    case DeviceKind::printec:
        break;
    }
    return '\x02';
}

// Four digits sent as 0x30 plus their value; -1 when one is not such a digit.
int digits4(const QByteArray &bytes, qsizetype from)
{
    int value = 0;
    for (qsizetype i = from; i < from + 4; ++i) {
        const int digit = quint8(bytes.at(i)) - 0x30;
        if (digit < 0 || digit > 15)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

} // namespace

QList<QByteArray> FrameSplitter::push(const QByteArray &bytes)
{
    if (kind == DeviceKind::printec)
        return {bytes};
    buffer.append(bytes);
    QList<QByteArray> frames;
    while (!buffer.isEmpty()) {
        // A Tremol printer's idle check is the single byte 0x09, outside any frame.
        if (kind == DeviceKind::tremol && buffer.front() == '\x09') {
            frames.append(buffer.left(1));
            buffer.remove(0, 1);
            continue;
        }
        if (buffer.front() != startByte(kind)) {
            buffer.remove(0, 1);
            continue;
        }
        const qsizetype length = _frameLength();
        if (length == 0)
            break;
        if (length < 0) {
            buffer.remove(0, 1);
            continue;
        }
        if (buffer.size() < length)
            break;
        frames.append(buffer.left(length));
        buffer.remove(0, length);
    }
    return frames;
}

qsizetype FrameSplitter::_frameLength() const
{
    switch (kind) {
    case DeviceKind::datecs: {
        // 01 LEN SEQ CMD DATA 05 BCC(4) 03 with LEN = N + 0x24.
        if (buffer.size() < 2)
            return 0;
        const int n = quint8(buffer.at(1)) - 0x24;
        return n < 0 ? -1 : n + 10;
    }
    case DeviceKind::datecsX: {
        // 01 LEN(4) SEQ CMD(4) DATA 05 BCC(4) 03 with LEN = N + 0x2A.
        if (buffer.size() < 5)
            return 0;
        const int length = digits4(buffer, 1);
        return length < 0x2A ? -1 : length - 0x2A + 16;
    }
    case DeviceKind::tremol: {
        // 02 LEN NBL CMD DATA CS CS 0A with LEN = N + 0x23.
        if (buffer.size() < 2)
            return 0;
        const int n = quint8(buffer.at(1)) - 0x23;
        return n < 0 ? -1 : n + 7;
    }
    case DeviceKind::payTerminal:
        // 3E CMD 00 LH LL DATA CSUM.
        if (buffer.size() < 5)
            return 0;
        return quint8(buffer.at(3)) * 256 + quint8(buffer.at(4)) + 6;
    case DeviceKind::printec:
        break;
    }
    return -1;
}
