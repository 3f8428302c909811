#include "logging/LogLine.h"

namespace {
bool isDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

bool isAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

int number(QStringView digits)
{
    int value = 0;
    for (QChar c : digits)
        value = value * 10 + (c.unicode() - '0');
    return value;
}

// "2024-03-05T14:07:09.123" with three or six fraction digits: the shape the sink writes.
std::optional<QDateTime> parseSinkStamp(QStringView stamp)
{
    if (stamp.size() != 23 && stamp.size() != 26)
        return std::nullopt;
    static constexpr const char shape[] = "dddd-dd-ddTdd:dd:dd.dddddd";
    for (qsizetype i = 0; i < stamp.size(); ++i) {
        if (shape[i] == 'd' ? !isDigit(stamp[i]) : stamp[i] != QLatin1Char(shape[i]))
            return std::nullopt;
    }
    const QDate date(number(stamp.mid(0, 4)), number(stamp.mid(5, 2)), number(stamp.mid(8, 2)));
    const QTime time(number(stamp.mid(11, 2)), number(stamp.mid(14, 2)), number(stamp.mid(17, 2)),
                     number(stamp.mid(20, 3)));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time);
}

std::optional<QDateTime> parseStamp(QStringView stamp)
{
    if (auto fast = parseSinkStamp(stamp))
        return fast;
    const QDateTime parsed = QDateTime::fromString(stamp.toString(), Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

bool isSpace(QChar c)
{
    // What a regular expression's \s matches without Unicode properties.
    const char16_t u = c.unicode();
    return u == ' ' || (u >= '\t' && u <= '\r');
}
} // namespace

QString LogLine::cutMark(qint64 leftOut)
{
    return QStringLiteral("… (%1 characters left out)").arg(leftOut);
}

void LogLine::markCut(qint64 leftOut)
{
    cutAt = text.size();
    text += cutMark(leftOut);
}

QString LogLine::timeText() const
{
    if (!time)
        return QString();
    return time->time().toString(QStringLiteral("HH:mm:ss.zzz"));
}

LogLine LogLine::parse(const QString &line)
{
    LogLine parsed;
    parsed.text = line;

    // The stamp is the first word, with a "T" that has something on both sides, followed by one
    // white-space character and the text (which may be empty).
    qsizetype end = 0;
    while (end < line.size() && !isSpace(line[end]))
        ++end;
    if (end < line.size() && end >= 3) {
        const QStringView word = QStringView(line).first(end);
        const qsizetype t = word.sliced(1).indexOf(QLatin1Char('T'));
        if (t >= 0 && t + 1 < word.size() - 1) {
            if (auto time = parseStamp(word)) {
                parsed.time = time;
                parsed.text = line.mid(end + 1);
            }
        }
    }

    const QString &text = parsed.text;
    static const QString markEnd = QStringLiteral(" characters left out)");
    if (text.endsWith(markEnd)) {
        const qsizetype digitsEnd = text.size() - markEnd.size();
        qsizetype digits = digitsEnd;
        while (digits > 0 && isDigit(text[digits - 1]))
            --digits;
        static const QString markStart = QStringLiteral("… (");
        if (digits < digitsEnd && QStringView(text).first(digits).endsWith(markStart))
            parsed.cutAt = digits - markStart.size();
    }
    if (text.startsWith(QLatin1Char('['))) {
        qsizetype close = 1;
        while (close < text.size() && isAsciiLetter(text[close]))
            ++close;
        if (close > 1 && close < text.size() && text[close] == QLatin1Char(']'))
            parsed.tag = text.mid(1, close - 1);
    }
    return parsed;
}
