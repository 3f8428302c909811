#pragma once

#include "DeviceEmulator.h"

#include <QHash>

#include <functional>

// Emulators of the fiscal printers, written from the vendors' frame layouts. They check what
// they receive (length, checksum) and record it, so a test sees the frame as the device would.

// A printer of the Datecs family, classic framing or X framing.
class DatecsEmulator : public DeviceEmulator
{
    Q_OBJECT
public:
    explicit DatecsEmulator(bool xFraming = false);

    struct Request
    {
        int seq = 0;
        int cmd = 0;
        QByteArray data;
        bool checksumOk = false;
        bool lengthOk = false;
    };
    QList<Request> requests;

    struct Answer
    {
        QByteArray data;
        QByteArray status; // 6 bytes (classic) or 8 (X); empty: all 0x80
    };
    QHash<int, Answer> answers; // by command code; a missing code answers empty data
    // When set, chooses the answer from the whole request (data included) in place of `answers`.
    std::function<Answer(const Request &)> answerFor;

    enum class Mode {
        answer,    // a reply frame
        silent,    // nothing
        nak,       // 0x15: frame refused
        synFirst,  // `synCount` SYN bytes `synIntervalMs` apart, then the reply
        synThenNak // SYN bytes, then NAK
    };
    Mode mode = Mode::answer;
    int synCount = 3;
    int synIntervalMs = 0;

    // The reply frame this printer sends for a request.
    QByteArray replyFrame(const Request &request) const;

protected:
    void onWrite(const QByteArray &bytes) override;

private:
    bool x;
};

// A Tremol printer: answers the idle check 0x09 and its frames.
class TremolEmulator : public DeviceEmulator
{
    Q_OBJECT
public:
    struct Request
    {
        int nbl = 0;
        int cmd = 0;
        QByteArray data;
        bool checksumOk = false;
    };
    QList<Request> requests;
    int clearChecks = 0; // 0x09 bytes received

    // Answers to the idle checks, one per 0x09, in order; an empty entry stays silent. Once the
    // script is used up the printer answers 0x40 (idle).
    QList<QByteArray> clearScript;

    struct Answer
    {
        QByteArray data;       // a data reply when not empty
        QByteArray status{"\x30\x30", 2}; // the two status bytes of an ACK reply
    };
    QHash<int, Answer> answers;
    bool silentToFrames = false;

protected:
    void onWrite(const QByteArray &bytes) override;
};

// A card pay terminal of the length-prefixed protocol.
class PayTerminalEmulator : public DeviceEmulator
{
    Q_OBJECT
public:
    struct Request
    {
        int cmd = 0;
        QByteArray data;
        bool checksumOk = false;
    };
    QList<Request> requests;

    QByteArray responseData{"\x00", 1};
    quint8 status = 0x00;          // ST of the response
    bool corruptChecksum = false;  // send a wrong CSUM
    bool silent = false;
    // Event frames (CMD, data) sent before the response.
    QList<QPair<quint8, QByteArray>> events;
    bool eventsInOwnChunks = true; // false: events and response leave in one chunk

    static QByteArray frame(quint8 cmd, quint8 st, const QByteArray &data);

protected:
    void onWrite(const QByteArray &bytes) override;
};
