#pragma once

#include "executor/ExecutorTimings.h"
#include "links/LinkWriter.h"
#include "executor/Response.h"

#include <QCoro/QCoroTask>
#include <QString>

class ReplyStream;

// Outcome of the idle check that runs before every Tremol command.
enum class TremolClear { ready, notReady, silent };

QString tremolClearName(TremolClear outcome);

// Tremol frames: STX, length, sequence, command, data, two-digit XOR checksum, line feed.
class TremolFraming
{
public:
    // Replaces every "__cXX__" (XX two hexadecimal digits) in the data text by that byte. The
    // service uses it to carry bytes its text form would not; the pay terminal builder shares it.
    static QString expandEscapes(const QString &data);

    static QByteArray _buildTremol(int nbl, int cmd, const QString &data);

    // `bytes` runs from the STX or ACK up to the line feed. Checksum and length are not checked.
    static Response _parseTremol(const QByteArray &bytes);

    // Sends 0x09 up to five times and listens for the printer's state: a chunk ending in 0x40
    // means idle; bytes 0x41..0x4F mean busy. The subscription ends before this returns.
    static QCoro::Task<TremolClear> _tremolClear(LinkWriter writer, ReplyStream *stream,
                                                ExecutorTimings timings = {});
};
