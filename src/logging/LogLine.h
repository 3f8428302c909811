#pragma once

#include <QByteArrayView>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <optional>

// One line of the log file as the viewer shows it: the time of its stamp, the text after the stamp
// and the word of its leading bracketed tag ("[Socket] …" → "Socket").
struct LogLine
{
    // The stamp's date and time of day as written (local time unless the stamp names a zone);
    // both invalid when the line has no usable stamp. Kept apart rather than as a QDateTime:
    // making a local date-time looks up the time zone, which at thousands of lines a second was
    // most of the viewer's work.
    QDate day;
    QTime clock;
    QString text; // the line without its stamp, or the whole line
    QString tag;  // empty when the text does not begin with "[Word]"
    // Where `text` ends in cutMark because the line was too long to keep whole; -1 when it is whole.
    qsizetype cutAt = -1;

    bool hasTime() const { return clock.isValid(); }
    // The stamp as a date-time (local unless it named a zone), or nothing.
    std::optional<QDateTime> time() const;
    // "14:07:09.123", or empty when there is no time.
    QString timeText() const;

    // Reads "{stamp} {text}". The stamp is the first word when it holds a "T" and parses as an
    // ISO 8601 date-time (without a zone it is local time). Stamps in the shape the log sink
    // writes are read directly, with the milliseconds taken as written (not rounded up by the
    // microseconds); other ISO shapes go through Qt's parser.
    static LogLine parse(const QString &line);
    // The same from the file's UTF-8 bytes (malformed sequences replaced); a line with a stamp
    // in the sink's shape decodes only its text.
    static LogLine parse(QByteArrayView utf8);

    // "… ({n} characters left out)": how a line cut to a bounded length ends, in the log file as
    // the bridge's sink writes it and in the viewer. A parsed line that ends so is marked as cut.
    static QString cutMark(qint64 leftOut);
    // Appends cutMark to the text of a line that was cut here.
    void markCut(qint64 leftOut);

private:
    // Set only for a stamp that named a zone (other than the sink's shape).
    std::optional<QDateTime> zoned;

    void _readTagAndMark();
};
