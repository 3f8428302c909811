#pragma once

#include "common/PendingResult.h"
#include "executor/ExecutorTimings.h"
#include "executor/Response.h"
#include "executor/framing/PayTerminal.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class ReplyStream;

// Collects one device reply from a reply stream. Subscribe (start) before writing the frame so
// that no byte of the reply is lost. The reader completes exactly once - a complete frame, a
// refused frame or the time-out - and then drops its subscription and timer; later bytes belong
// to nobody. A stream that ends simply runs into the time-out.
class ReplyReader : public QObject
{
    Q_OBJECT
public:
    ReplyReader(ReplyStream *stream, QString protocol, bool datecsX, bool keepAlive, ExecutorTimings timings = {});

    void start();
    // Awaitable Response.
    const PendingResult<Response> &result() const { return done; }

private:
    void _onChunk(QByteArray bytes);
    void _onTimeout();
    void _complete(Response response);
    void _walk(const QByteArray &bytes, char startByte, char endByte);

    QPointer<ReplyStream> stream;
    QString protocol;
    bool datecsX;
    bool keepAlive;
    ExecutorTimings timings;
    QByteArray buffer;
    bool started = false;
    QTimer timer;
    QMetaObject::Connection subscription;
    PosReassembler pos;
    PendingResult<Response> done;
};
