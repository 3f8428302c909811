#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// One line of the log file as the viewer shows it: the time of its stamp, the text after the stamp
// and the word of its leading bracketed tag ("[Socket] …" → "Socket").
struct LogLine
{
    std::optional<QDateTime> time; // local time; absent when the line has no usable stamp
    QString text;                  // the line without its stamp, or the whole line
    QString tag;                   // empty when the text does not begin with "[Word]"

    // "14:07:09.123", or empty when there is no time.
    QString timeText() const;

    // Reads "{stamp} {text}". The stamp is the first word when it holds a "T" and parses as an
    // ISO 8601 date-time (without a zone it is local time). Stamps in the shape the log sink
    // writes are read directly, with the milliseconds taken as written (not rounded up by the
    // microseconds); other ISO shapes go through Qt's parser.
    static LogLine parse(const QString &line);
};
