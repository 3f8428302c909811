#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What the device prober sends on a line to learn whether a printer or terminal of one protocol
// sits there, and how it reads the model out of the answer. The frames carry fixed sequence
// numbers, so probing never moves a configured device's counter.
//
// Protocol names: "datecs" (classic framing), "datecsX" (X framing), "tremol", "pay_terminal",
// "printec".
class DiscoveryFraming
{
public:
    // The frame for a protocol, or nothing (the reason in `error`) for a name the prober does not
    // know.
    static std::optional<QByteArray> frame(const QString &protocol, QString *error = nullptr);
    // The second classic Datecs frame, for printers that refuse the first one's data byte.
    static QByteArray datecsRetryFrame();
    // The model named in `received`, or nothing. Never fails: bytes of the wrong shape, of another
    // protocol or cut short give nothing.
    static std::optional<QString> identify(const QString &protocol, const QByteArray &received);

    // The model every Printec terminal that answers the handshake is taken for.
    static QString printecModel();
};
