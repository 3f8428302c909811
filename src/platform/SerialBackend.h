#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// An error as the serial library reports it: the operating system's error number and text.
struct SerialError
{
    int code = -1;
    QString message;

    QString text() const { return QStringLiteral("%1 (error %2)").arg(message).arg(code); }
};

enum class SerialParity { none, odd, even, mark, space };

// The line settings the bridge applies. Everything else (flow control, control lines) stays as
// the driver leaves it.
struct SerialLineSettings
{
    int baudRate = 115200;
    int dataBits = 8;
    SerialParity parity = SerialParity::none;
    int stopBits = 1;

    bool operator==(const SerialLineSettings &) const = default;
};

// Reads an open line in the background and hands every chunk to the event loop through
// `chunk`, emitted on the thread the reader object lives on. Read errors and the end of the
// line end the reading quietly. After close() no further chunk is emitted.
class SerialReader : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~SerialReader() override = default;

    // Stops the background reading; may block for up to one read time-out while the current
    // read finishes.
    virtual void close() = 0;

Q_SIGNALS:
    void chunk(const QByteArray &bytes);
};

// One serial line. Destroying it frees the library's port; close it first (destroying an open
// port also closes it). Every call is synchronous.
class SerialPort
{
public:
    virtual ~SerialPort() = default;

    virtual QString name() const = 0;
    // False on failure; lastError() then tells why, when the library knows.
    virtual bool openReadWrite() = 0;
    // The port's handle is above 0.
    virtual bool isOpen() const = 0;
    // False on failure (lastError()). Reads the line state first, so a driver that does not
    // answer fails here even with valid settings.
    virtual bool applySettings(const SerialLineSettings &settings) = 0;
    // Blocking write; gives the number of bytes the line took before the time-out, or -1 on an
    // error (lastError()).
    virtual qint64 write(const QByteArray &bytes, int timeoutMs) = 0;
    // Errors are of no interest to any caller and are dropped.
    virtual void close() = 0;
    // The error of the last failed call, or nothing when the library has none to give.
    virtual std::optional<SerialError> lastError() const = 0;
    // Starts reading in the background with blocking reads of `timeoutMs`. The reader must be
    // closed (or destroyed) before the port is closed.
    virtual std::unique_ptr<SerialReader> startReader(int timeoutMs) = 0;
};

// The serial library: enumeration and ports by name. The bridge reaches serial lines only
// through this interface; tests put FakeSerialBackend in its place.
class SerialBackend
{
public:
    virtual ~SerialBackend() = default;

    // Names of the serial lines the system knows, in the library's order.
    virtual QStringList enumerate() = 0;
    // A port object for the name, or nullptr with `error` filled when the library refuses it.
    virtual std::unique_ptr<SerialPort> portByName(const QString &name, SerialError *error) = 0;

    static std::unique_ptr<SerialBackend> createNative();
};
