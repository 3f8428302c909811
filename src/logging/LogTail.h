#pragma once

#include "logging/LogLine.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <limits>

class QFile;

// Follows the log file while the bridge appends to it and rotates it. Each read opens the file,
// reads one byte range and closes it again, so the writer is never held up. Only a regular file
// is read: a FIFO or a device in the log file's place is reported, never waited on.
//
// The first read of a file that is there when the tail starts takes only its last 128 KiB; after
// that only appended bytes are read, at most maxReadBytes at one call, so that a file that grew
// by gigabytes is caught up over several calls instead of being held in memory at once. An
// incomplete last line is carried until its end arrives. A file that became shorter, or whose
// first bytes changed (rotated, emptied or replaced), is read again from its beginning; after a
// rotation the lines still unread at the end of the old file (now "{path}.1") come first.
//
// A line is kept up to maxLineBytes (the longest line the bridge's sink writes); the rest of a
// longer one is left out and the line ends with LogLine::cutMark instead.
class LogTail
{
public:
    static constexpr qint64 initialTailBytes = 131072;
    static constexpr qint64 maxReadBytes = 4 * 1024 * 1024;
    static constexpr qsizetype maxLineBytes = 65536;

    // keepLines: a reader that keeps only the newest n lines of what it is given can say so; a
    // read then parses and returns only the newest n of its lines (the older ones would be
    // dropped unseen anyway).
    explicit LogTail(const QString &path, qsizetype keepLines = std::numeric_limits<qsizetype>::max())
        : filePath(path), keepLines(keepLines)
    {
    }

    // The complete lines written since the last call, in order. Nothing while the file is
    // missing or cannot be read.
    QList<LogLine> read();

    QString path() const { return filePath; }
    qint64 position() const { return readPosition; }
    // False while bytes already written wait for the next call (more than maxReadBytes were new).
    bool caughtUp() const { return atEnd; }
    // Complete lines read so far, including those a read did not parse for keepLines.
    qint64 linesRead() const { return lineCount; }
    // Why the file, which exists, could not be read at the last call; empty otherwise.
    QString lastError() const { return error; }

private:
    // Bytes of the file's beginning kept to notice that the file was replaced.
    static constexpr qint64 headBytes = 64;

    // One complete line in the bytes read: [begin, end) of the buffer, continuing the carry when
    // it is the first.
    struct Span
    {
        qsizetype begin;
        qsizetype end;
        bool continuesCarry;
    };

    void _restart();
    bool _isSameFile(QFile &file, qint64 length);
    // Reads on in the previous generation; true once it is finished (or is not the file that was
    // being read), false when the budget ran out first.
    bool _finishPreviousGeneration(QList<LogLine> &lines, qint64 &budget);
    // Reads up to `budget` bytes of `file` from the read position and splits them.
    void _readOn(QFile &file, qint64 length, QList<LogLine> &lines, qint64 &budget);
    void _split(const QByteArray &bytes, QList<LogLine> &lines);
    QList<LogLine> _newest(QList<LogLine> lines) const;
    LogLine _line(const char *data, qsizetype size, qint64 leftOut) const;
    void _addToCarry(const char *data, qsizetype size);

    QString filePath;
    qsizetype keepLines;
    qint64 readPosition = 0;
    // The first read of a file that was there at start takes only its end; any later beginning
    // (a file that appeared, a rotation) is read whole.
    bool started = false;
    // The bytes up to the next line break are the end of a line whose beginning was not read.
    bool skipToBreak = false;
    bool atEnd = true;
    // The incomplete last line, kept as bytes so that a character split between two reads is
    // decoded whole; at most maxLineBytes of it, with the characters beyond counted.
    QByteArray carry;
    qint64 carryLeftOut = 0;
    qint64 lineCount = 0;
    QByteArray head;
    QString error;
};
