#include "FiscalEmulators.h"

namespace {

// Four digits, each sent as 0x30 plus its value.
QByteArray digits4(int value)
{
    QByteArray out(4, '0');
    for (int i = 3; i >= 0; --i) {
        out[i] = char(0x30 + (value & 0xF));
        value >>= 4;
    }
    return out;
}

int readDigits(const QByteArray &bytes, qsizetype from, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i)
        value = value * 16 + (quint8(bytes.at(from + i)) - 0x30);
    return value;
}

int sum(const QByteArray &bytes)
{
    int total = 0;
    for (char c : bytes)
        total += quint8(c);
    return total;
}

} // namespace

// ---------------------------------------------------------------------------------------------

DatecsEmulator::DatecsEmulator(bool xFraming) : x(xFraming) {}

void DatecsEmulator::onWrite(const QByteArray &bytes)
{
    // One write carries one frame: 01 ... 05 BCC(4) 03.
    if (bytes.size() < 10 || bytes.front() != '\x01' || bytes.back() != '\x03')
        return;
    Request request;
    const qsizetype post = bytes.size() - 6; // the 0x05
    if (x) {
        const int length = readDigits(bytes, 1, 4);
        request.seq = quint8(bytes.at(5));
        request.cmd = readDigits(bytes, 6, 4);
        request.data = bytes.mid(10, post - 10);
        request.lengthOk = length == request.data.size() + 0x2A;
    } else {
        const int length = quint8(bytes.at(1));
        request.seq = quint8(bytes.at(2));
        request.cmd = quint8(bytes.at(3));
        request.data = bytes.mid(4, post - 4);
        request.lengthOk = length == request.data.size() + 0x24;
    }
    request.checksumOk = bytes.at(post) == '\x05' && readDigits(bytes, post + 1, 4) == (sum(bytes.mid(1, post)) & 0xFFFF);
    requests.append(request);
    // A frame this printer cannot read (another framing, a broken checksum) is refused.
    if (!request.lengthOk || !request.checksumOk) {
        answer(QByteArray(1, '\x15'));
        return;
    }

    switch (mode) {
    case Mode::silent:
        return;
    case Mode::nak:
        answer(QByteArray(1, '\x15'));
        return;
    case Mode::synFirst:
    case Mode::synThenNak:
        for (int i = 0; i < synCount; ++i)
            send(QByteArray(1, '\x16'), i == 0 ? replyDelayMs : synIntervalMs);
        send(mode == Mode::nak || mode == Mode::synThenNak ? QByteArray(1, '\x15') : replyFrame(request), synIntervalMs);
        return;
    case Mode::answer:
        answer(replyFrame(request));
        return;
    }
}

QByteArray DatecsEmulator::replyFrame(const Request &request) const
{
    const Answer reply = answerFor ? answerFor(request) : answers.value(request.cmd);
    QByteArray status = reply.status;
    if (status.isEmpty())
        status = QByteArray(x ? 8 : 6, '\x80');
    QByteArray body;
    if (x) {
        body = digits4(0x20 + 10 + int(reply.data.size()) + 1 + int(status.size()) + 1);
        body.append(char(request.seq));
        body.append(digits4(request.cmd));
    } else {
        body.append(char(0x20 + 3 + reply.data.size() + 1 + status.size() + 1));
        body.append(char(request.seq));
        body.append(char(request.cmd));
    }
    body.append(reply.data);
    body.append('\x04');
    body.append(status);
    body.append('\x05');
    return '\x01' + body + digits4(sum(body) & 0xFFFF) + '\x03';
}

// ---------------------------------------------------------------------------------------------

void TremolEmulator::onWrite(const QByteArray &bytes)
{
    if (bytes == QByteArray(1, '\x09')) {
        const int index = clearChecks++;
        const QByteArray reply = index < clearScript.size() ? clearScript.at(index) : QByteArray(1, '\x40');
        if (!reply.isEmpty())
            answer(reply);
        return;
    }
    // 02 LEN NBL CMD DATA CS CS 0A
    if (bytes.size() < 7 || bytes.front() != '\x02' || bytes.back() != '\x0A')
        return;
    Request request;
    const int length = quint8(bytes.at(1));
    request.nbl = quint8(bytes.at(2));
    request.cmd = quint8(bytes.at(3));
    request.data = bytes.mid(4, length - 0x23);
    quint8 check = 0;
    for (qsizetype i = 1; i < 4 + request.data.size(); ++i)
        check ^= quint8(bytes.at(i));
    request.checksumOk = bytes.size() == request.data.size() + 7 && readDigits(bytes, 4 + request.data.size(), 2) == check;
    requests.append(request);
    if (silentToFrames)
        return;

    const Answer reply = answers.value(request.cmd);
    QByteArray frame;
    if (reply.data.isEmpty()) {
        frame.append('\x06');
        frame.append(char(request.nbl));
        frame.append(reply.status);
    } else {
        frame.append('\x02');
        frame.append(char(reply.data.size() + 0x23));
        frame.append(char(request.nbl));
        frame.append(char(request.cmd));
        frame.append(reply.data);
    }
    quint8 cs = 0;
    for (qsizetype i = 1; i < frame.size(); ++i)
        cs ^= quint8(frame.at(i));
    frame.append(digits4(cs).right(2));
    frame.append('\x0A');
    answer(frame);
}

// ---------------------------------------------------------------------------------------------

QByteArray PayTerminalEmulator::frame(quint8 cmd, quint8 st, const QByteArray &data)
{
    QByteArray out;
    out.append('\x3E');
    out.append(char(cmd));
    out.append(char(st));
    out.append(char(data.size() >> 8));
    out.append(char(data.size() & 0xFF));
    out.append(data);
    quint8 check = 0;
    for (char c : out)
        check ^= quint8(c);
    out.append(char(check));
    return out;
}

void PayTerminalEmulator::onWrite(const QByteArray &bytes)
{
    if (bytes.size() < 6 || bytes.front() != '\x3E')
        return;
    Request request;
    request.cmd = quint8(bytes.at(1));
    const int length = quint8(bytes.at(3)) * 256 + quint8(bytes.at(4));
    request.data = bytes.mid(5, length);
    quint8 check = 0;
    for (qsizetype i = 0; i < 5 + length && i < bytes.size(); ++i)
        check ^= quint8(bytes.at(i));
    request.checksumOk = bytes.size() == length + 6 && quint8(bytes.back()) == check;
    requests.append(request);
    if (silent)
        return;

    QByteArray response = frame(0x00, status, responseData);
    if (corruptChecksum)
        response.back() = char(response.back() ^ 0x5A);
    if (eventsInOwnChunks) {
        for (const auto &event : events)
            answer(frame(event.first, 0x00, event.second));
        answer(response);
    } else {
        QByteArray all;
        for (const auto &event : events)
            all += frame(event.first, 0x00, event.second);
        answer(all + response);
    }
}
