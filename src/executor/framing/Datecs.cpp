#include "executor/framing/Datecs.h"

namespace {

// bytes[from, to), empty when the range is empty.
QByteArray slice(const QByteArray &bytes, qsizetype from, qsizetype to)
{
    return to > from ? bytes.mid(from, to - from) : QByteArray();
}

int byteSum(const QByteArray &bytes)
{
    int sum = 0;
    for (char c : bytes)
        sum += quint8(c);
    return sum;
}

} // namespace

QByteArray DatecsFraming::_hexBytes(qint64 value, int width)
{
    QByteArray out(width, '\0');
    quint64 rest = quint64(value);
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char(0x30 + (rest & 0xF));
        rest >>= 4;
    }
    return out;
}

QByteArray DatecsFraming::_buildDatecs(int seq, int cmd, const QString &data)
{
    const QByteArray bytes = textBytes(data);
    QByteArray body;
    body.reserve(bytes.size() + 4);
    body.append(char(bytes.size() + 0x24));
    body.append(char(seq));
    body.append(char(cmd));
    body.append(bytes);
    body.append('\x05');

    QByteArray frame;
    frame.reserve(body.size() + 6);
    frame.append('\x01');
    frame.append(body);
    frame.append(_hexBytes(byteSum(body), 4));
    frame.append('\x03');
    return frame;
}

QByteArray DatecsFraming::_buildDatecsX(int seq, int cmd, const QString &data)
{
    const QByteArray bytes = textBytes(data);
    QByteArray body;
    body.reserve(bytes.size() + 10);
    body.append(_hexBytes(bytes.size() + 0x2A, 4));
    body.append(char(seq));
    body.append(_hexBytes(cmd, 4));
    body.append(bytes);
    body.append('\x05');

    QByteArray frame;
    frame.reserve(body.size() + 6);
    frame.append('\x01');
    frame.append(body);
    frame.append(_hexBytes(byteSum(body), 4));
    frame.append('\x03');
    return frame;
}

QString DatecsFraming::_refusal(qint64 cmd, qsizetype dataLength)
{
    if (cmd < 0 || cmd > 0xFF)
        return QStringLiteral("Datecs CMD %1 does not fit in one byte").arg(cmd);
    if (dataLength > maxData)
        return QStringLiteral("Datecs DATA is %1 bytes; the LEN byte holds at most %2").arg(dataLength).arg(maxData);
    return QString();
}

QString DatecsFraming::_refusalX(qint64 cmd, qsizetype dataLength)
{
    if (cmd < 0 || cmd > 0xFFFF)
        return QStringLiteral("Datecs X CMD %1 does not fit in four hexadecimal digits").arg(cmd);
    if (dataLength > maxDataX)
        return QStringLiteral("Datecs X DATA is %1 bytes; LEN holds at most %2").arg(dataLength).arg(maxDataX);
    return QString();
}

Response DatecsFraming::_parseDatecs(const QByteArray &frame)
{
    const qsizetype length = frame.size();
    if (length < 14)
        return {};
    return Response{slice(frame, 4, length - 13), QStringLiteral("OK"), slice(frame, length - 12, length - 6)};
}

Response DatecsFraming::_parseDatecsX(const QByteArray &frame)
{
    const qsizetype length = frame.size();
    if (length < 16)
        return {};
    return Response{slice(frame, 10, length - 15), QStringLiteral("OK"), slice(frame, length - 14, length - 6)};
}

std::optional<QByteArray> DatecsFraming::_parseDatecs1(const QByteArray &bytes)
{
    if (bytes.size() < 10 || bytes.at(0) != '\x01')
        return std::nullopt;
    const qsizetype end = bytes.lastIndexOf('\x05');
    if (end < 4)
        return std::nullopt;
    return slice(bytes, 4, end);
}

std::optional<QByteArray> DatecsFraming::_parseDatecs4(const QByteArray &bytes)
{
    if (bytes.size() < 16 || bytes.at(0) != '\x01')
        return std::nullopt;
    const qsizetype end = bytes.lastIndexOf('\x05');
    if (end < 10)
        return std::nullopt;
    return slice(bytes, 10, end);
}

int DatecsFraming::_iterSeed(const QString &protocol)
{
    if (protocol == u"datecs")
        return 0x20;
    if (protocol == u"tremol")
        return 0x36;
    return 0x22;
}

int DatecsFraming::_iterAdvance(int value, const QString &protocol)
{
    if (protocol == u"datecs")
        return value >= 0x20 && value <= 0x7D ? value + 1 : 0x21;
    if (protocol == u"tremol")
        return value >= 0x33 && value <= 0x8F ? value + 1 : 0x37;
    return value >= 0x20 && value <= 0xEF ? value + 1 : 0x23;
}
