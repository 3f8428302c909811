#pragma once

#include "DeviceEmulator.h"
#include "platform/fake/FakeSerialBackend.h"

#include <QObject>
#include <QString>

// Puts an emulated device on a scripted serial line. The device hears what is written and
// answers on the line only while the line is open at the device's own speed: at any other speed
// both sides see noise, and the device stays silent as a real one would.
inline void hookUpAtSpeed(FakeSerialBackend &backend, const QString &name, DeviceEmulator &device, int baudRate)
{
    FakeSerialBackend::Line &line = backend.line(name);
    auto atSpeed = [&line, baudRate] {
        return line.open && !line.applied.isEmpty() && line.applied.last().baudRate == baudRate;
    };
    line.onWrite = [atSpeed, &device](const QByteArray &bytes) {
        if (atSpeed())
            device.receive(bytes);
    };
    QObject::connect(&device.stream, &ReplyStream::chunk, &device, [atSpeed, &backend, name](const QByteArray &bytes) {
        if (atSpeed())
            backend.feed(name, bytes);
    });
}
