#include "logging/LogTail.h"

#include <QFile>

void LogTail::_restart()
{
    readPosition = 0;
    carry.clear();
    head.clear();
}

QList<LogLine> LogTail::read()
{
    QFile file(filePath);
    if (!file.exists()) {
        error.clear();
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return {};
    }
    error.clear();
    const qint64 length = file.size();

    QList<LogLine> lines;
    bool replaced = length < readPosition;
    if (!replaced && !head.isEmpty()) {
        // The same length or longer, yet a different beginning: a new file in the old one's place.
        replaced = !file.seek(0) || file.read(head.size()) != head;
    }
    if (replaced) {
        lines = _finishPreviousGeneration();
        _restart();
    }

    QByteArray bytes;
    qsizetype from = 0;
    if (readPosition == 0 && length > initialTailBytes) {
        if (!file.seek(length - initialTailBytes))
            return {};
        bytes = file.read(initialTailBytes);
        readPosition = length - initialTailBytes + bytes.size();
        // The range begins inside a line: drop that part.
        const qsizetype firstBreak = bytes.indexOf('\n');
        if (firstBreak < 0) {
            bytes.clear();
        } else {
            from = firstBreak + 1;
        }
    } else if (length != readPosition) {
        if (!file.seek(readPosition))
            return {};
        bytes = file.read(length - readPosition);
        readPosition += bytes.size();
    }

    if (head.size() < headBytes && length > head.size()) {
        file.seek(0);
        head = file.read(qMin(headBytes, length));
    }
    file.close();

    if (bytes.size() > from)
        lines.append(_split(bytes, from));
    return lines;
}

QList<LogLine> LogTail::_finishPreviousGeneration()
{
    // The sink rotates right after the write that crossed its limit, so the last lines of the old
    // file were usually never read here. They are in the ".1" generation, when that is the file
    // this tail was reading (the same first bytes).
    if (head.isEmpty())
        return {};
    QFile previous(filePath + QStringLiteral(".1"));
    if (!previous.open(QIODevice::ReadOnly) || previous.read(head.size()) != head)
        return {};
    const qint64 length = previous.size();
    if (length <= readPosition || !previous.seek(readPosition))
        return {};
    const QByteArray rest = previous.read(length - readPosition);
    QList<LogLine> lines = _split(rest, 0);
    // The old file's unfinished last line stays unfinished.
    carry.clear();
    return lines;
}

QList<LogLine> LogTail::_split(const QByteArray &bytes, qsizetype from)
{
    QList<LogLine> lines;
    auto take = [&lines](const char *data, qsizetype size) {
        // Blank pieces (after trimming) are no lines; a line is parsed untrimmed.
        bool blank = true;
        for (qsizetype i = 0; i < size && blank; ++i)
            blank = data[i] == ' ' || (data[i] >= '\t' && data[i] <= '\r');
        if (!blank)
            lines.append(LogLine::parse(QString::fromUtf8(data, size)));
    };

    qsizetype start = from;
    qsizetype end = bytes.indexOf('\n', start);
    if (end >= 0 && !carry.isEmpty()) {
        carry.append(bytes.constData() + start, end - start);
        take(carry.constData(), carry.size());
        carry.clear();
        start = end + 1;
        end = bytes.indexOf('\n', start);
    }
    while (end >= 0) {
        take(bytes.constData() + start, end - start);
        start = end + 1;
        end = bytes.indexOf('\n', start);
    }
    carry.append(bytes.constData() + start, bytes.size() - start);
    return lines;
}
