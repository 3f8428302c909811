#include "logging/LogLine.h"

#include <iterator>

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

char16_t code(QChar c)
{
    return c.unicode();
}

char16_t code(char c)
{
    return uchar(c);
}

template <typename Text>
int number(Text digits)
{
    int value = 0;
    for (qsizetype i = 0; i < digits.size(); ++i)
        value = value * 10 + (code(digits[i]) - u'0');
    return value;
}

struct Stamp
{
    QDate day;
    QTime clock;
};

// "2024-03-05T14:07:09.123" with three or six fraction digits: the shape the sink writes.
// Works on QStringView and QByteArrayView alike.
template <typename Text>
std::optional<Stamp> parseSinkStamp(Text stamp)
{
    if (stamp.size() != 23 && stamp.size() != 26)
        return std::nullopt;
    static constexpr const char shape[] = "dddd-dd-ddTdd:dd:dd.dddddd";
    for (qsizetype i = 0; i < stamp.size(); ++i) {
        const char16_t c = code(stamp[i]);
        if (shape[i] == 'd' ? (c < u'0' || c > u'9') : c != char16_t(shape[i]))
            return std::nullopt;
    }
    const QDate date(number(stamp.sliced(0, 4)), number(stamp.sliced(5, 2)), number(stamp.sliced(8, 2)));
    const QTime time(number(stamp.sliced(11, 2)), number(stamp.sliced(14, 2)), number(stamp.sliced(17, 2)),
                     number(stamp.sliced(20, 3)));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return Stamp{date, time};
}

// A few tags make up nearly every line: they share one string each instead of one per line.
QString sharedTag(QStringView tag)
{
    static thread_local QString recent[16];
    static thread_local unsigned next = 0;
    for (const QString &known : recent) {
        if (known == tag)
            return known;
    }
    QString &slot = recent[next++ % std::size(recent)];
    slot = tag.toString();
    return slot;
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

std::optional<QDateTime> LogLine::time() const
{
    if (zoned)
        return zoned;
    if (!clock.isValid())
        return std::nullopt;
    return QDateTime(day, clock);
}

QString LogLine::timeText() const
{
    if (!clock.isValid())
        return QString();
    const int parts[] = {clock.hour(), clock.minute(), clock.second()};
    QString out(12, Qt::Uninitialized);
    QChar *c = out.data();
    for (int i = 0; i < 3; ++i) {
        *c++ = QChar(u'0' + parts[i] / 10);
        *c++ = QChar(u'0' + parts[i] % 10);
        *c++ = QChar(i < 2 ? u':' : u'.');
    }
    const int ms = clock.msec();
    *c++ = QChar(u'0' + ms / 100);
    *c++ = QChar(u'0' + ms / 10 % 10);
    *c = QChar(u'0' + ms % 10);
    return out;
}

LogLine LogLine::parse(QByteArrayView utf8)
{
    // The sink's stamp, then one white-space character: only the text needs decoding.
    for (const qsizetype length : {qsizetype(23), qsizetype(26)}) {
        if (utf8.size() <= length)
            break;
        const char after = utf8[length];
        if (after != ' ' && (after < '\t' || after > '\r'))
            continue;
        if (const auto stamp = parseSinkStamp(utf8.first(length))) {
            LogLine parsed;
            parsed.day = stamp->day;
            parsed.clock = stamp->clock;
            parsed.text = QString::fromUtf8(utf8.sliced(length + 1));
            parsed._readTagAndMark();
            return parsed;
        }
        break;
    }
    return parse(QString::fromUtf8(utf8));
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
            bool found = false;
            if (const auto stamp = parseSinkStamp(word)) {
                parsed.day = stamp->day;
                parsed.clock = stamp->clock;
                found = true;
            } else {
                const QDateTime other = QDateTime::fromString(word.toString(), Qt::ISODateWithMs);
                if (other.isValid()) {
                    parsed.day = other.date();
                    parsed.clock = other.time();
                    if (other.timeSpec() != Qt::LocalTime)
                        parsed.zoned = other;
                    found = true;
                }
            }
            if (found)
                parsed.text = line.mid(end + 1);
        }
    }
    parsed._readTagAndMark();
    return parsed;
}

void LogLine::_readTagAndMark()
{
    static const QString markEnd = QStringLiteral(" characters left out)");
    if (text.endsWith(markEnd)) {
        const qsizetype digitsEnd = text.size() - markEnd.size();
        qsizetype digits = digitsEnd;
        while (digits > 0 && isDigit(text[digits - 1]))
            --digits;
        static const QString markStart = QStringLiteral("… (");
        if (digits < digitsEnd && QStringView(text).first(digits).endsWith(markStart))
            cutAt = digits - markStart.size();
    }
    if (text.startsWith(QLatin1Char('['))) {
        qsizetype close = 1;
        while (close < text.size() && isAsciiLetter(text[close]))
            ++close;
        if (close > 1 && close < text.size() && text[close] == QLatin1Char(']'))
            tag = sharedTag(QStringView(text).sliced(1, close - 1));
    }
}
