#pragma once

#include "links/DeviceLinks.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>

#include <deque>

// A reply stream that tells how many subscribers it has, so tests see subscriptions end.
class CountingReplyStream : public ReplyStream
{
    Q_OBJECT
public:
    int subscribers() const { return receivers(SIGNAL(chunk(QByteArray))); }
};

// A device on the far side of a link, for tests. The fake links hand every write to receive();
// the device answers through its reply stream. Answers leave from the event loop in order, each
// after its own delay, the way bytes trickle in from a real line.
class DeviceEmulator : public QObject
{
    Q_OBJECT
public:
    DeviceEmulator();

    CountingReplyStream stream;
    QList<QByteArray> writes; // every write, as it arrived

    // Split every answer into chunks of this many bytes (0: one chunk per answer).
    int chunkSize = 0;
    // Bytes put in front of every answer (line noise).
    QByteArray garbage;
    // Delay before an answer leaves, in milliseconds.
    int replyDelayMs = 0;
    // Hears everything, sends nothing (a device that went silent).
    bool muted = false;

    void receive(const QByteArray &bytes);

    // Queues bytes to be sent after `delayMs` (counted from the previous queued chunk).
    void send(const QByteArray &bytes, int delayMs = 0);
    // An answer: garbage in front, then split by chunkSize, the first piece after replyDelayMs.
    void answer(const QByteArray &bytes);
    bool idle() const { return outbox.empty(); }

Q_SIGNALS:
    void received(const QByteArray &bytes);

protected:
    virtual void onWrite(const QByteArray &bytes) = 0;

private:
    void _pump();

    struct Outgoing
    {
        QByteArray bytes;
        int delayMs;
    };
    std::deque<Outgoing> outbox;
    QTimer pump;
};

// Answers every write with the same timed chunks: (bytes, delay after the previous chunk).
class ScriptedDevice : public DeviceEmulator
{
public:
    QList<QPair<QByteArray, int>> onEveryWrite;

protected:
    void onWrite(const QByteArray &) override
    {
        for (const auto &step : onEveryWrite)
            send(step.first, step.second);
    }
};

// Hears everything, answers nothing.
class SilentDevice : public DeviceEmulator
{
protected:
    void onWrite(const QByteArray &) override {}
};
