#include "executor/framing/Tremol.h"

#include "links/DeviceLinks.h"
#include "executor/Pending.h"
#include "executor/framing/Datecs.h"

#include <QPointer>
#include <QRegularExpression>

QString tremolClearName(TremolClear outcome)
{
    switch (outcome) {
    case TremolClear::ready:
        return QStringLiteral("ready");
    case TremolClear::notReady:
        return QStringLiteral("notReady");
    case TremolClear::silent:
        break;
    }
    return QStringLiteral("silent");
}

QString TremolFraming::expandEscapes(const QString &data)
{
    if (!data.contains(u"__c"))
        return data;
    static const QRegularExpression escape(QStringLiteral("__c([0-9a-fA-F]{2})__"));
    QString out;
    out.reserve(data.size());
    qsizetype from = 0;
    for (auto it = escape.globalMatch(data); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(data).mid(from, match.capturedStart() - from);
        out += QChar(char16_t(match.captured(1).toUInt(nullptr, 16)));
        from = match.capturedEnd();
    }
    out += QStringView(data).mid(from);
    return out;
}

QByteArray TremolFraming::_buildTremol(int nbl, int cmd, const QString &data)
{
    const QByteArray bytes = textBytes(expandEscapes(data));
    QByteArray frame;
    frame.reserve(bytes.size() + 7);
    frame.append('\x02');
    frame.append(char(bytes.size() + 0x23));
    frame.append(char(nbl));
    frame.append(char(cmd));
    frame.append(bytes);
    quint8 check = 0;
    for (qsizetype i = 1; i < frame.size(); ++i)
        check ^= quint8(frame.at(i));
    frame.append(DatecsFraming::_hexBytes(check, 2));
    frame.append('\x0A');
    return frame;
}

Response TremolFraming::_parseTremol(const QByteArray &bytes)
{
    const qsizetype length = bytes.size();
    if (length == 0)
        return Response::error();
    if (bytes.at(0) == '\x06')
        return Response{{}, QStringLiteral("OK"), length >= 4 ? bytes.mid(2, 2) : QByteArray()};
    return Response{length >= 8 ? bytes.mid(4, length - 3 - 4) : QByteArray(), QStringLiteral("OK"), {}};
}

QCoro::Task<TremolClear> TremolFraming::_tremolClear(LinkWriter writer, ReplyStream *stream,
                                                     ExecutorTimings timings)
{
    const QPointer<ReplyStream> source(stream);
    bool busySeen = false;
    for (int attempt = 0; attempt < 5; ++attempt) {
        Pending<bool> ready;
        bool idle = false;
        {
            // The listener is this attempt's subscription; it ends with the block.
            QObject listener;
            // Subscribe before writing, so that an answer in the same turn of the loop is not lost.
            if (source) {
                QObject::connect(source, &ReplyStream::chunk, &listener, [ready, &busySeen](const QByteArray &bytes) {
                    if (bytes.isEmpty() || ready.isDone())
                        return;
                    for (char c : bytes)
                        if (quint8(c) >= 0x41 && quint8(c) <= 0x4F)
                            busySeen = true;
                    if (bytes.back() == '\x40')
                        ready.complete(true);
                });
            }
            PendingTimeout listen(ready, timings.tremolListen, false);
            writer(QByteArray(1, '\x09'));
            idle = co_await ready;
        }
        if (idle)
            co_return TremolClear::ready;
        co_await sleepOnLoop(timings.tremolPause);
    }
    co_return busySeen ? TremolClear::notReady : TremolClear::silent;
}
