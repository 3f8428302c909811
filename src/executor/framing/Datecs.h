#pragma once

#include "executor/Response.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Frames of the Datecs family (and the vendors that speak it): the classic framing with a
// one-byte length and command, and the X framing with four-digit length and command. Also the
// per-device sequence rule, which the Tremol and pay-terminal frames share.
class DatecsFraming
{
public:
    // value as `width` upper-case hexadecimal digits, each sent as 0x30 plus the digit's value
    // (so "A" goes out as 0x3A). Only the low `width` digits are kept: a field never grows.
    static QByteArray _hexBytes(qint64 value, int width);

    static QByteArray _buildDatecs(int seq, int cmd, const QString &data);
    static QByteArray _buildDatecsX(int seq, int cmd, const QString &data);

    // Why a command code and data of `dataLength` bytes cannot be framed (a field would wrap and
    // the printer would run another command or get a malformed frame), or "" when they fit. The
    // classic frame has a one-byte CMD and LEN; the X frame four-digit ones.
    static QString _refusal(qint64 cmd, qsizetype dataLength);
    static QString _refusalX(qint64 cmd, qsizetype dataLength);
    static constexpr qsizetype maxData = 0xFF - 0x24;
    static constexpr qsizetype maxDataX = 0xFFFF - 0x2A;

    // `frame` runs from the 0x01 to the 0x03. Positions are counted from the end; a complete
    // reply is always "OK" and the device's state travels in the status bytes.
    static Response _parseDatecs(const QByteArray &frame);
    static Response _parseDatecsX(const QByteArray &frame);

    // Lenient data extractors for discovery replies: the bytes between the header and the last
    // 0x05, or nothing when the reply cannot be one of ours.
    static std::optional<QByteArray> _parseDatecs1(const QByteArray &bytes);
    static std::optional<QByteArray> _parseDatecs4(const QByteArray &bytes);

    // Sequence numbers by protocol name: "datecs" cycles 0x21..0x7E, "tremol" 0x37..0x90,
    // every other protocol 0x23..0xF0.
    static int _iterSeed(const QString &protocol);
    static int _iterAdvance(int value, const QString &protocol);
};
