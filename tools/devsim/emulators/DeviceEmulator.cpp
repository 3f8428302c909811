#include "DeviceEmulator.h"

DeviceEmulator::DeviceEmulator()
{
    pump.setSingleShot(true);
    connect(&pump, &QTimer::timeout, this, &DeviceEmulator::_pump);
}

void DeviceEmulator::receive(const QByteArray &bytes)
{
    writes.append(bytes);
    Q_EMIT received(bytes);
    onWrite(bytes);
}

void DeviceEmulator::send(const QByteArray &bytes, int delayMs)
{
    if (muted)
        return;
    outbox.push_back(Outgoing{bytes, delayMs});
    if (!pump.isActive() && outbox.size() == 1)
        pump.start(delayMs);
}

void DeviceEmulator::answer(const QByteArray &bytes)
{
    const QByteArray all = garbage + bytes;
    if (chunkSize <= 0) {
        send(all, replyDelayMs);
        return;
    }
    for (qsizetype at = 0; at < all.size(); at += chunkSize)
        send(all.mid(at, chunkSize), at == 0 ? replyDelayMs : 0);
}

void DeviceEmulator::_pump()
{
    if (outbox.empty())
        return;
    const QByteArray bytes = outbox.front().bytes;
    outbox.pop_front();
    if (!outbox.empty())
        pump.start(outbox.front().delayMs);
    Q_EMIT stream.chunk(bytes);
}
