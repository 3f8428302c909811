#include "logging/LogTail.h"

#include "platform/FileSystemOps.h"

#include <QFile>

#include <cstring>

namespace {
bool isContinuationByte(char byte)
{
    return (uchar(byte) & 0xC0) == 0x80;
}

qint64 characterCount(const char *data, qsizetype size)
{
    qint64 count = 0;
    for (qsizetype i = 0; i < size; ++i)
        count += isContinuationByte(data[i]) ? 0 : 1;
    return count;
}

// Blank after trimming: no line at all.
bool isBlank(const char *data, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        if (data[i] != ' ' && (data[i] < '\t' || data[i] > '\r'))
            return false;
    }
    return true;
}

const char *findBreak(const char *data, qsizetype from, qsizetype size)
{
    return static_cast<const char *>(std::memchr(data + from, '\n', size_t(size - from)));
}
} // namespace

void LogTail::_restart()
{
    readPosition = 0;
    carry.clear();
    carryLeftOut = 0;
    skipToBreak = false;
    head.clear();
}

bool LogTail::_isSameFile(QFile &file, qint64 length)
{
    if (length < readPosition)
        return false;
    // The same length or longer, yet a different beginning: a new file in the old one's place.
    return head.isEmpty() || (file.seek(0) && file.read(head.size()) == head);
}

QList<LogLine> LogTail::read()
{
    QFile file;
    QString openError;
    const FileSystemOps::OpenOutcome opened = FileSystemOps::openRegularFile(filePath, file, &openError);
    if (opened == FileSystemOps::OpenOutcome::NotRegular || opened == FileSystemOps::OpenOutcome::Failed) {
        error = opened == FileSystemOps::OpenOutcome::NotRegular ? QStringLiteral("%1 is not a regular file").arg(filePath)
                                                                 : openError;
        atEnd = true;
        return {};
    }
    error.clear();
    const bool present = opened == FileSystemOps::OpenOutcome::Opened;
    const qint64 length = present ? file.size() : 0;

    QList<LogLine> lines;
    qint64 budget = maxReadBytes;
    if ((readPosition > 0 || !head.isEmpty()) && (!present || !_isSameFile(file, length))) {
        if (!_finishPreviousGeneration(lines, budget))
            return _newest(std::move(lines));
        _restart();
    }
    if (!present) {
        // A file that appears later is new: it is read from its beginning.
        started = true;
        atEnd = true;
        return lines;
    }

    if (!started) {
        started = true;
        if (length > initialTailBytes) {
            readPosition = length - initialTailBytes;
            skipToBreak = true; // the range begins inside a line
        }
    }
    _readOn(file, length, lines, budget);

    if (head.size() < headBytes && length > head.size() && file.seek(0))
        head = file.read(qMin(headBytes, length));

    return _newest(std::move(lines));
}

QList<LogLine> LogTail::_newest(QList<LogLine> lines) const
{
    if (lines.size() > keepLines)
        lines.remove(0, lines.size() - keepLines);
    return lines;
}

bool LogTail::_finishPreviousGeneration(QList<LogLine> &lines, qint64 &budget)
{
    // The sink rotates right after the write that crossed its limit, so the last lines of the old
    // file were usually never read here. They are in the ".1" generation, when that is the file
    // this tail was reading (the same first bytes).
    if (head.isEmpty())
        return true;
    QFile previous;
    if (FileSystemOps::openRegularFile(filePath + QStringLiteral(".1"), previous) != FileSystemOps::OpenOutcome::Opened)
        return true;
    const qint64 length = previous.size();
    if (length < readPosition || !previous.seek(0) || previous.read(head.size()) != head)
        return true;
    _readOn(previous, length, lines, budget);
    // The old file's unfinished last line stays unfinished (the caller starts afresh).
    return atEnd;
}

void LogTail::_readOn(QFile &file, qint64 length, QList<LogLine> &lines, qint64 &budget)
{
    const qint64 unread = length - readPosition;
    const qint64 want = qMin(unread, budget);
    atEnd = want == unread;
    if (want <= 0 || !file.seek(readPosition))
        return;
    const QByteArray bytes = file.read(want);
    readPosition += bytes.size();
    budget -= bytes.size();
    _split(bytes, lines);
}

void LogTail::_split(const QByteArray &bytes, QList<LogLine> &lines)
{
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype start = 0;
    if (skipToBreak) {
        const char *end = findBreak(data, 0, size);
        if (!end)
            return;
        start = end - data + 1;
        skipToBreak = false;
    }

    const bool hadCarry = !carry.isEmpty() || carryLeftOut > 0;
    QList<Span> spans;
    for (const char *end = findBreak(data, start, size); end; end = findBreak(data, start, size)) {
        spans.append(Span{start, end - data, spans.isEmpty() && hadCarry});
        start = end - data + 1;
    }

    // Only the newest keepLines lines are parsed; blank pieces are no lines and do not count.
    qsizetype first = spans.size();
    qsizetype count = 0;
    for (qsizetype i = spans.size(); i > 0;) {
        const Span &span = spans[--i];
        const bool blank = isBlank(data + span.begin, span.end - span.begin)
            && (!span.continuesCarry || (carryLeftOut == 0 && isBlank(carry.constData(), carry.size())));
        if (blank)
            continue;
        if (count++ < keepLines)
            first = i;
    }
    lineCount += count;
    lines.reserve(lines.size() + spans.size() - first);
    for (qsizetype i = first; i < spans.size(); ++i) {
        const Span &span = spans[i];
        if (span.continuesCarry) {
            _addToCarry(data + span.begin, span.end - span.begin);
            if (carryLeftOut > 0 || !isBlank(carry.constData(), carry.size()))
                lines.append(_line(carry.constData(), carry.size(), carryLeftOut));
        } else if (!isBlank(data + span.begin, span.end - span.begin)) {
            lines.append(_line(data + span.begin, span.end - span.begin, 0));
        }
    }
    if (!spans.isEmpty()) {
        carry.clear();
        carryLeftOut = 0;
    }
    _addToCarry(data + start, size - start);
}

void LogTail::_addToCarry(const char *data, qsizetype size)
{
    // Room for the last character that begins within the limit.
    const qsizetype room = qMax<qsizetype>(0, maxLineBytes + 3 - carry.size());
    const qsizetype taken = qMin(room, size);
    carry.append(data, taken);
    carryLeftOut += characterCount(data + taken, size - taken);
}

LogLine LogTail::_line(const char *data, qsizetype size, qint64 leftOut) const
{
    if (size > maxLineBytes) {
        qsizetype keep = maxLineBytes;
        while (keep > 0 && isContinuationByte(data[keep]))
            --keep;
        leftOut += characterCount(data + keep, size - keep);
        size = keep;
    }
    LogLine line = LogLine::parse(QByteArrayView(data, size));
    if (leftOut > 0)
        line.markCut(leftOut);
    return line;
}
