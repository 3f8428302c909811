#include "PrintecEmulator.h"

PrintecEmulator::PrintecEmulator()
{
    script = [](const QByteArray &request) { return QList<QByteArray>{frame(answerTo(request))}; };
}

QByteArray PrintecEmulator::frame(const QByteArray &message, bool badLrc)
{
    quint8 lrc = 0x03;
    for (char c : message)
        lrc ^= quint8(c);
    if (badLrc)
        lrc ^= 0xFF;
    return '\x02' + message + '\x03' + char(lrc);
}

QByteArray PrintecEmulator::answerTo(const QByteArray &request, const QByteArray &code, const QByteArray &number,
                                     const QByteArray &fields)
{
    return request.left(3) + '1' + request.mid(4, 2) + code + (number.isEmpty() ? request.mid(9, 3) : number) + '\x1C'
           + fields;
}

QByteArray PrintecEmulator::holdRequest(const QByteArray &number)
{
    return QByteArray("101") + '0' + "01" + "000" + number;
}

void PrintecEmulator::onWrite(const QByteArray &bytes)
{
    inbox.append(bytes);
    while (!inbox.isEmpty()) {
        const char first = inbox.front();
        if (first == '\x06' || first == '\x15') {
            controls.append(first);
            inbox.remove(0, 1);
            continue;
        }
        if (first != '\x02') {
            inbox.remove(0, 1);
            continue;
        }
        const qsizetype etx = inbox.indexOf('\x03');
        if (etx < 0 || etx + 1 >= inbox.size())
            return;
        const QByteArray message = inbox.mid(1, etx - 1);
        quint8 lrc = 0x03;
        for (char c : message)
            lrc ^= quint8(c);
        const bool lrcOk = quint8(inbox.at(etx + 1)) == lrc;
        inbox.remove(0, etx + 2);
        if (!lrcOk) {
            ++badLrcReceived;
            answer(QByteArray(1, '\x15'));
            continue;
        }
        messages.append(message);
        if (naksSent < nakFirst) {
            ++naksSent;
            answer(QByteArray(1, '\x15'));
            continue;
        }
        if (!acknowledge)
            continue;
        answer(QByteArray(1, '\x06'));
        const bool isResponse = message.size() > 3 && message.at(3) == '1';
        const QList<QByteArray> follow = isResponse ? afterHoldReply : script(message);
        for (const QByteArray &chunk : follow)
            answer(chunk);
    }
}
