#pragma once

#include <QByteArray>
#include <QList>

// The device families the emulators speak.
enum class DeviceKind { datecs, datecsX, tremol, payTerminal, printec };

// Cuts the byte stream a device receives over TCP into the writes the emulators expect: one
// request frame per write, found by its start byte and length field, with noise in front
// dropped. A frame split over several reads is joined; several frames in one read are
// separated. Printec terminals read byte by byte themselves, so their bytes pass unchanged.
class FrameSplitter
{
public:
    explicit FrameSplitter(DeviceKind kind) : kind(kind) {}

    QList<QByteArray> push(const QByteArray &bytes);

private:
    // Length of the frame at the start of the buffer: 0 when more bytes are needed, -1 when
    // the start is no frame.
    qsizetype _frameLength() const;

    DeviceKind kind;
    QByteArray buffer;
};
