#pragma once

#include "DeviceEmulator.h"

#include <functional>

// A card terminal speaking the Printec ECR protocol: STX message ETX LRC, every message
// acknowledged with ACK (0x06) or refused with NAK (0x15).
class PrintecEmulator : public DeviceEmulator
{
    Q_OBJECT
public:
    PrintecEmulator();

    QList<QByteArray> messages; // messages received with a right LRC
    QByteArray controls;        // ACK and NAK bytes received from the bridge
    int badLrcReceived = 0;

    int nakFirst = 0;        // refuse this many messages with NAK before acknowledging
    bool acknowledge = true; // false: never acknowledge anything

    // What the terminal sends after acknowledging a request of the bridge: framed chunks.
    // The default answers at once with result code 000 and the request's kind and number.
    std::function<QList<QByteArray>(const QByteArray &request)> script;
    // What it sends after acknowledging the bridge's reply to a hold request.
    QList<QByteArray> afterHoldReply;

    static QByteArray frame(const QByteArray &message, bool badLrc = false);
    // The terminal's answer to `request`: the request's prefix, "1", its kind, `code`, the
    // number (the request's own when empty), then FS and `fields`.
    static QByteArray answerTo(const QByteArray &request, const QByteArray &code = "000",
                               const QByteArray &number = {}, const QByteArray &fields = "APPROVED");
    // The terminal asking the bridge to hold on for message `number`.
    static QByteArray holdRequest(const QByteArray &number);

protected:
    void onWrite(const QByteArray &bytes) override;

private:
    QByteArray inbox;
    int naksSent = 0;
};
