#include "links/SerialLineWriter.h"

#include "logging/DebugPrint.h"

namespace SerialLineWriter {

int timeoutMs(qsizetype frameLength, const QVariant &baudRate)
{
    bool ok = false;
    qint64 baud = baudRate.toLongLong(&ok);
    if (!ok || baud <= 0)
        baud = 115200;
    const qint64 bitTimes = qint64(frameLength) * 10 * 1000;
    return int((bitTimes + baud - 1) / baud + 1000);
}

LinkWriter make(std::function<SerialWriteResult(const QByteArray &bytes, int timeoutMs)> writeLine, const QString &serial,
                const QVariant &baudRate, bool quiet)
{
    return [writeLine = std::move(writeLine), serial, baudRate, quiet](const QByteArray &bytes) {
        const SerialWriteResult written = writeLine(bytes, timeoutMs(bytes.size(), baudRate));
        if (!written.ok)
            throw LinkWriteError(written.error);
        if (written.written < bytes.size()) {
            debugPrint(QStringLiteral("[Executor] SHORT WRITE %1/%2 bytes to %3").arg(written.written).arg(bytes.size()).arg(serial));
        } else if (!quiet) {
            debugPrint(QStringLiteral("[Executor] wrote %1/%2 bytes to port").arg(written.written).arg(bytes.size()));
        }
    };
}

} // namespace SerialLineWriter
