#pragma once

#include "platform/SerialBackend.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>

#include <functional>
#include <memory>

// Serial lines for tests. Each line is scripted (present or not, how opening, applying the
// settings and writing turn out) and records what the bridge did with it. Bytes fed to a line
// reach its reader on the event loop, as they would from the reader thread.
class FakeSerialReader : public SerialReader
{
    Q_OBJECT
public:
    explicit FakeSerialReader(int timeoutMs) : timeoutMs(timeoutMs) {}
    void close() override { closed = true; }
    void deliver(const QByteArray &bytes)
    {
        if (!closed)
            Q_EMIT chunk(bytes);
    }

    const int timeoutMs;
    bool closed = false;
};

class FakeSerialBackend : public SerialBackend
{
public:
    struct Line
    {
        QString name;
        bool present = true; // enumerated

        // Scripted outcomes.
        std::optional<SerialError> constructError; // portByName refuses the name
        bool openFails = false;
        std::optional<SerialError> openError;      // with openFails; nothing: the library has no error
        bool applyFails = false;
        std::optional<SerialError> applyError;
        std::optional<SerialError> writeError;     // every write fails with this
        qint64 writeAccepts = -1;                  // bytes a write takes (-1: all)
        std::function<void(const QByteArray &)> onWrite; // the device on the far side

        // What happened.
        int constructs = 0;
        int opens = 0;  // opening attempts
        int closes = 0;
        int frees = 0;
        bool open = false;
        bool droppedUnderIt = false; // the handle reports closed although nobody closed it
        QList<SerialLineSettings> applied;
        QByteArray written;
        QList<int> writeTimeouts;
        QPointer<FakeSerialReader> reader;
    };

    // Lines are enumerated in the order they were added.
    Line &addLine(const QString &name)
    {
        auto line = std::make_shared<Line>();
        line->name = name;
        lines.append(line);
        return *line;
    }
    Line &line(const QString &name)
    {
        for (const auto &l : lines)
            if (l->name == name)
                return *l;
        return addLine(name);
    }

    // Bytes arriving from the device on the line, handed over on the event loop.
    void feed(const QString &name, const QByteArray &bytes)
    {
        QPointer<FakeSerialReader> reader = line(name).reader;
        if (!reader)
            return;
        QMetaObject::invokeMethod(
            reader.data(), [reader, bytes] {
                if (reader)
                    reader->deliver(bytes);
            },
            Qt::QueuedConnection);
    }

    QStringList enumerate() override
    {
        if (onEnumerate)
            onEnumerate();
        ++enumerations;
        QStringList names;
        for (const auto &l : lines)
            if (l->present)
                names.append(l->name);
        return names;
    }

    std::unique_ptr<SerialPort> portByName(const QString &name, SerialError *error) override;

    int enumerations = 0;
    // Runs first in every enumeration, on the thread that lists (a test holds a listing there).
    std::function<void()> onEnumerate;

private:
    QList<std::shared_ptr<Line>> lines;
};

class FakeSerialPort : public SerialPort
{
public:
    explicit FakeSerialPort(std::shared_ptr<FakeSerialBackend::Line> line) : state(std::move(line)) {}
    ~FakeSerialPort() override
    {
        close();
        ++state->frees;
    }

    QString name() const override { return state->name; }
    bool openReadWrite() override
    {
        ++state->opens;
        if (state->openFails) {
            error = state->openError;
            return false;
        }
        state->open = true;
        state->droppedUnderIt = false;
        return true;
    }
    bool isOpen() const override { return state->open && !state->droppedUnderIt; }
    bool applySettings(const SerialLineSettings &settings) override
    {
        state->applied.append(settings);
        if (state->applyFails) {
            error = state->applyError;
            return false;
        }
        return true;
    }
    qint64 write(const QByteArray &bytes, int timeoutMs) override
    {
        state->writeTimeouts.append(timeoutMs);
        if (state->writeError) {
            error = state->writeError;
            return -1;
        }
        const QByteArray taken = state->writeAccepts < 0 ? bytes : bytes.left(state->writeAccepts);
        state->written.append(taken);
        if (state->onWrite)
            state->onWrite(taken);
        return taken.size();
    }
    void close() override
    {
        if (!state->open)
            return;
        state->open = false;
        ++state->closes;
    }
    std::optional<SerialError> lastError() const override { return error; }
    std::unique_ptr<SerialReader> startReader(int timeoutMs) override
    {
        auto reader = std::make_unique<FakeSerialReader>(timeoutMs);
        state->reader = reader.get();
        return reader;
    }

private:
    std::shared_ptr<FakeSerialBackend::Line> state;
    std::optional<SerialError> error;
};

inline std::unique_ptr<SerialPort> FakeSerialBackend::portByName(const QString &name, SerialError *error)
{
    for (const auto &l : lines) {
        if (l->name != name)
            continue;
        ++l->constructs;
        if (l->constructError) {
            if (error)
                *error = *l->constructError;
            return nullptr;
        }
        return std::make_unique<FakeSerialPort>(l);
    }
    if (error)
        *error = SerialError{-1, QStringLiteral("%1 is not a serial port").arg(name)};
    return nullptr;
}
