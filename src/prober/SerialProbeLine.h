#pragma once

#include "prober/ProbeLine.h"

#include <QString>

#include <chrono>
#include <memory>

class SerialBackend;
class SerialPort;
class SerialReader;

// A serial line opened for probing at one speed, 8 data bits, no parity, 1 stop bit. A reader
// collects every chunk the line delivers; writes block for at most `writeTimeout`.
class SerialProbeLine : public ProbeLine
{
public:
    struct Timings
    {
        std::chrono::milliseconds readTimeout{500};
        std::chrono::milliseconds writeTimeout{300};
    };

    ~SerialProbeLine() override;

    // The open line, or nullptr when it cannot be opened (an error of the library is logged).
    // Settings the driver refuses are ignored: the attempts tell whether anything answers.
    static std::unique_ptr<SerialProbeLine> open(SerialBackend &backend, const QString &name, int baudRate,
                                                 Timings timings);

    bool write(const QByteArray &bytes) override;
    QByteArray received() const override { return buffer; }
    void clear() override { buffer.clear(); }
    void close() override;

private:
    SerialProbeLine(std::unique_ptr<SerialPort> port, Timings timings);

    std::unique_ptr<SerialPort> port;
    std::unique_ptr<SerialReader> reader;
    Timings timings;
    QByteArray buffer;
};
