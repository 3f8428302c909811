#include "platform/serial/LibSerialPortBackend.h"

#include <QElapsedTimer>
#include <QMetaObject>

#include <libserialport.h>

#include <atomic>
#include <thread>

namespace {

// The library keeps its error in errno (or GetLastError) of the calling thread, so it must be
// read right after the call that failed, on the same thread.
SerialError osError()
{
    SerialError error;
    error.code = sp_last_error_code();
    char *message = sp_last_error_message();
    error.message = message ? QString::fromLocal8Bit(message).trimmed() : QString();
    sp_free_error_message(message);
    return error;
}

// Only SP_ERR_FAIL comes with an operating-system error; the other outcomes have none.
std::optional<SerialError> errorOf(sp_return result)
{
    if (result == SP_ERR_FAIL)
        return osError();
    return std::nullopt;
}

enum sp_parity toLibrary(SerialParity parity)
{
    switch (parity) {
    case SerialParity::odd:
        return SP_PARITY_ODD;
    case SerialParity::even:
        return SP_PARITY_EVEN;
    case SerialParity::mark:
        return SP_PARITY_MARK;
    case SerialParity::space:
        return SP_PARITY_SPACE;
    case SerialParity::none:
        break;
    }
    return SP_PARITY_NONE;
}

class LibSerialPortReader : public SerialReader
{
public:
    LibSerialPortReader(sp_port *port, int timeoutMs)
    {
        worker = std::thread([this, port, timeoutMs] { _run(port, timeoutMs); });
    }
    ~LibSerialPortReader() override { close(); }

    void close() override
    {
        closed = true;
        if (worker.joinable())
            worker.join();
    }

private:
    void _run(sp_port *port, int timeoutMs)
    {
        QByteArray buffer(4096, Qt::Uninitialized);
        // A line that was hung up (unplugged adapter) answers every read at once with nothing;
        // a few such reads in a row end the reader instead of spinning.
        int instantEmptyReads = 0;
        while (!closed) {
            QElapsedTimer took;
            took.start();
            const int got = sp_blocking_read_next(port, buffer.data(), size_t(buffer.size()), unsigned(timeoutMs));
            if (got < 0)
                return;
            if (got == 0) {
                instantEmptyReads = took.elapsed() < 10 ? instantEmptyReads + 1 : 0;
                if (instantEmptyReads >= 3)
                    return;
                continue;
            }
            instantEmptyReads = 0;
            const QByteArray bytes(buffer.constData(), got);
            // Posted to this object: a reader destroyed before the event runs takes the event
            // with it, and `closed` drops chunks that were already on their way.
            QMetaObject::invokeMethod(
                this,
                [this, bytes] {
                    if (!closed)
                        Q_EMIT chunk(bytes);
                },
                Qt::QueuedConnection);
        }
    }

    std::atomic<bool> closed{false};
    std::thread worker;
};

class LibSerialPort : public SerialPort
{
public:
    LibSerialPort(QString name, sp_port *port) : portName(std::move(name)), port(port) {}
    ~LibSerialPort() override
    {
        close();
        sp_free_port(port);
    }

    QString name() const override { return portName; }

    bool openReadWrite() override
    {
        const sp_return result = sp_open(port, SP_MODE_READ_WRITE);
        return _note(result);
    }

    bool isOpen() const override
    {
#ifdef Q_OS_WIN
        void *handle = nullptr; // a HANDLE; INVALID_HANDLE_VALUE when closed
        if (sp_get_port_handle(port, &handle) != SP_OK)
            return false;
        return handle != nullptr && handle != reinterpret_cast<void *>(-1);
#else
        int handle = -1; // a file descriptor; -1 when closed
        if (sp_get_port_handle(port, &handle) != SP_OK)
            return false;
        return handle > 0;
#endif
    }

    bool applySettings(const SerialLineSettings &settings) override
    {
        sp_port_config *config = nullptr;
        if (!_note(sp_new_config(&config)))
            return false;
        // A fresh configuration leaves every field it does not set as the driver has it.
        sp_set_config_baudrate(config, settings.baudRate);
        sp_set_config_bits(config, settings.dataBits);
        sp_set_config_parity(config, toLibrary(settings.parity));
        sp_set_config_stopbits(config, settings.stopBits);
        const bool ok = _note(sp_set_config(port, config));
        sp_free_config(config);
        return ok;
    }

    qint64 write(const QByteArray &bytes, int timeoutMs) override
    {
        const int result = sp_blocking_write(port, bytes.constData(), size_t(bytes.size()), unsigned(qMax(0, timeoutMs)));
        if (result < 0) {
            _note(sp_return(result));
            return -1;
        }
        return result;
    }

    void close() override
    {
        if (isOpen())
            sp_close(port);
    }

    std::optional<SerialError> lastError() const override { return error; }

    std::unique_ptr<SerialReader> startReader(int timeoutMs) override
    {
        return std::make_unique<LibSerialPortReader>(port, timeoutMs);
    }

private:
    bool _note(sp_return result)
    {
        if (result >= SP_OK)
            return true;
        error = errorOf(result);
        return false;
    }

    QString portName;
    sp_port *port;
    std::optional<SerialError> error;
};

} // namespace

QStringList LibSerialPortBackend::enumerate()
{
    QStringList names;
    sp_port **list = nullptr;
    if (sp_list_ports(&list) != SP_OK)
        return names;
    for (int i = 0; list[i]; ++i)
        names.append(QString::fromLocal8Bit(sp_get_port_name(list[i])));
    sp_free_port_list(list);
    return names;
}

std::unique_ptr<SerialPort> LibSerialPortBackend::portByName(const QString &name, SerialError *error)
{
    sp_port *port = nullptr;
    const sp_return result = sp_get_port_by_name(name.toLocal8Bit().constData(), &port);
    if (result == SP_OK)
        return std::make_unique<LibSerialPort>(name, port);
    if (error) {
        if (const std::optional<SerialError> os = errorOf(result))
            *error = *os;
        else if (result == SP_ERR_ARG)
            *error = SerialError{int(result), QStringLiteral("%1 is not a serial port").arg(name)};
        else if (result == SP_ERR_MEM)
            *error = SerialError{int(result), QStringLiteral("out of memory")};
        else
            *error = SerialError{int(result), QStringLiteral("serial ports are not supported here")};
    }
    return nullptr;
}
