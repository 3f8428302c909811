#pragma once

#include "links/DeviceLinks.h"

#include <QString>
#include <QVariant>

#include <functional>

// Writing a frame on a serial line: the write blocks with a time-out, a raised error becomes
// LinkWriteError, and a write the line only partly took is logged.
namespace SerialLineWriter {

// The write's time-out in milliseconds: the frame's time on the line at the device's baud rate
// (10 bit times a byte; 115200 when the record has none) plus one second.
int timeoutMs(qsizetype frameLength, const QVariant &baudRate);

// A writer over `writeLine` (a blocking write with a time-out) for the device. `quiet` (keep-alive
// probes) leaves out the routine "wrote" line.
LinkWriter make(std::function<SerialWriteResult(const QByteArray &bytes, int timeoutMs)> writeLine, const QString &serial,
                const QVariant &baudRate, bool quiet);

} // namespace SerialLineWriter
