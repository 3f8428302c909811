#include "prober/SerialProbeLine.h"

#include "logging/DebugPrint.h"
#include "platform/SerialBackend.h"

using namespace Qt::StringLiterals;

namespace {

void logOpenFailure(const QString &name, const SerialError &error)
{
    debugPrint(u"[Probe] %1 failed to open: %2"_s.arg(name, error.text()));
}

} // namespace

SerialProbeLine::SerialProbeLine(std::unique_ptr<SerialPort> port, Timings timings)
    : port(std::move(port)), timings(timings)
{
}

SerialProbeLine::~SerialProbeLine() { close(); }

std::unique_ptr<SerialProbeLine> SerialProbeLine::open(SerialBackend &backend, const QString &name, int baudRate,
                                                       Timings timings)
{
    SerialError constructError;
    std::unique_ptr<SerialPort> port = backend.portByName(name, &constructError);
    if (!port) {
        logOpenFailure(name, constructError);
        return nullptr;
    }
    if (!port->openReadWrite()) {
        if (const std::optional<SerialError> error = port->lastError())
            logOpenFailure(name, *error);
        port->close();
        return nullptr;
    }
    SerialLineSettings settings;
    settings.baudRate = baudRate;
    port->applySettings(settings);

    std::unique_ptr<SerialProbeLine> line(new SerialProbeLine(std::move(port), timings));
    line->reader = line->port->startReader(int(timings.readTimeout.count()));
    SerialProbeLine *self = line.get();
    // The reader goes before the line, so the connection never outlives the buffer.
    QObject::connect(line->reader.get(), &SerialReader::chunk, line->reader.get(),
                     [self](const QByteArray &bytes) { self->buffer.append(bytes); });
    return line;
}

bool SerialProbeLine::write(const QByteArray &bytes)
{
    if (!port || !port->isOpen())
        return false;
    return port->write(bytes, int(timings.writeTimeout.count())) >= 0;
}

void SerialProbeLine::close()
{
    if (reader) {
        reader->close();
        reader.reset();
    }
    if (port) {
        if (port->isOpen())
            port->close();
        port.reset();
    }
}
