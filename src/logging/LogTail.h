#pragma once

#include "logging/LogLine.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Follows the log file while the bridge appends to it and rotates it. Each read opens the file,
// reads one byte range and closes it again, so the writer is never held up.
//
// The first read of a large file takes only its last 128 KiB; after that only appended bytes are
// read. An incomplete last line is carried until its end arrives. A file that became shorter, or
// whose first bytes changed (rotated, emptied or replaced), is read again from its beginning;
// after a rotation the lines still unread at the end of the old file (now "{path}.1") come first.
class LogTail
{
public:
    static constexpr qint64 initialTailBytes = 131072;

    explicit LogTail(const QString &path) : filePath(path) {}

    // The complete lines written since the last call, in order. Nothing while the file is
    // missing or cannot be read.
    QList<LogLine> read();

    QString path() const { return filePath; }
    qint64 position() const { return readPosition; }
    // Why the file, which exists, could not be read at the last call; empty otherwise.
    QString lastError() const { return error; }

private:
    // Bytes of the file's beginning kept to notice that the file was replaced.
    static constexpr qint64 headBytes = 64;

    void _restart();
    QList<LogLine> _finishPreviousGeneration();
    QList<LogLine> _split(const QByteArray &bytes, qsizetype from);

    QString filePath;
    qint64 readPosition = 0;
    // The incomplete last line, kept as bytes so that a character split between two reads is
    // decoded whole.
    QByteArray carry;
    QByteArray head;
    QString error;
};
