#pragma once

#include "executor/Response.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Length-prefixed pay terminal frames: 0x3E, CMD, 0x00 (ST in replies), length high, length
// low, data, XOR of everything before.
class PayTerminalFraming
{
public:
    struct Built
    {
        QByteArray frame;
        QString error; // set when the input was refused; the frame is then empty
    };

    // Expands the "__cXX__" escapes first. Refuses a command outside one byte, more than 65535
    // data characters and a data character above 0xFF.
    static Built _buildPos(qint64 cmd, const QString &data);
};

// Collects a pay terminal's reply from the chunks of its stream. Event frames the terminal sends
// while the card holder works with it are logged and skipped; the response (CMD 0x00) ends it.
class PosReassembler
{
public:
    // Returns the reply once the response frame is complete.
    std::optional<Response> feed(const QByteArray &chunk);

    qsizetype buffered() const { return buffer.size(); }

private:
    QByteArray buffer;
};
