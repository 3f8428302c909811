#pragma once

#include "executor/ExecutorTimings.h"
#include "links/LinkWriter.h"
#include "executor/Pending.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QPointer>
#include <QString>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

class ReplyStream;

// The 12-character header that leads every Printec ECR message.
struct PrintecHeader
{
    QString prefix;          // characters 1-3
    bool isResponse = false; // character 4: "1" answers, "0" asks
    QString kind;            // characters 5-6; "01" is the terminal asking us to hold on
    QString code;            // characters 7-9; the result code in the terminal's answer
    QString number;          // characters 10-12; ties an answer to its request

    static std::optional<PrintecHeader> parse(const QByteArray &message);
};

// Message framing of the Printec ECR protocol: STX, message, ETX, LRC.
class Printec
{
public:
    static constexpr char STX = 0x02;
    static constexpr char ETX = 0x03;
    static constexpr char ACK = 0x06;
    static constexpr char NAK = 0x15;
    static constexpr char FS = 0x1C;

    // XOR of the message bytes and the ETX.
    static quint8 lrc(const QByteArray &message);
    // The framed message, or nothing (and the reason in `error`) when a byte lies outside
    // 0x20..0x7F and is not FS.
    static std::optional<QByteArray> frame(const QByteArray &message, QString *error = nullptr);
    // The bridge's handshake request with message number n.
    static QByteArray handshake(int n);
    // n folded into 001..999, three digits.
    static QString _num(int n);
    // Bytes for a log line: control bytes by name, other unprintable bytes as "<hh>".
    static QString show(const QByteArray &bytes);
    // "H:MM:SS.micros", the form the bridge prints durations in.
    static QString duration(std::chrono::microseconds value);
};

// One Printec conversation on a device's link: send the request until acknowledged, answer
// the terminal's hold requests, ACK/NAK every message, and return the answer whose kind and
// number match the request.
class PrintecExchange
{
public:
    struct Outcome
    {
        QByteArray answer; // the answer message, header included, without STX/ETX/LRC
        QString error;     // empty on success
        bool ok() const { return error.isEmpty(); }
    };

    PrintecExchange(ReplyStream *stream, LinkWriter writer, bool quiet, ExecutorTimings timings = {});
    ~PrintecExchange();
    PrintecExchange(const PrintecExchange &) = delete;
    PrintecExchange &operator=(const PrintecExchange &) = delete;

    // `wait` counts from the moment the terminal acknowledged the request.
    QCoro::Task<Outcome> run(QByteArray request, std::chrono::milliseconds wait);

private:
    struct LinkEvent
    {
        bool isControl = false;
        char control = 0;
        QByteArray message;
        bool lrcOk = false;
    };

    QCoro::Task<bool> _send(QByteArray frame, QByteArray message);
    QCoro::Task<std::optional<LinkEvent>> _next(std::chrono::milliseconds limit);
    void _onBytes(const QByteArray &bytes);
    void _deliver(LinkEvent event);
    void _log(const QString &text) const;
    void _write(const QByteArray &bytes);

    QPointer<ReplyStream> stream;
    LinkWriter writer;
    bool quiet;
    ExecutorTimings timings;
    QByteArray buffer;
    std::unique_ptr<QObject> subscription;
    std::deque<LinkEvent> events;
    std::optional<Pending<std::optional<LinkEvent>>> waiter;
};
