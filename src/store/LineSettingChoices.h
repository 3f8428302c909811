#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The settings a serial line can be given, as the device editor offers them and the command line
// accepts them. The serial manager reads the stored texts case-blind.
namespace LineSettingChoices {

inline const QList<int> &baudRates()
{
    static const QList<int> rates{110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 28800, 38400, 56000, 57600, 115200};
    return rates;
}

inline const QList<int> &dataBits()
{
    static const QList<int> bits{4, 5, 6, 7, 8};
    return bits;
}

inline const QStringList &parities()
{
    static const QStringList names{QStringLiteral("Even"), QStringLiteral("Odd"), QStringLiteral("None"),
                                   QStringLiteral("Mark"), QStringLiteral("Space")};
    return names;
}

inline const QStringList &stopBits()
{
    static const QStringList names{QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")};
    return names;
}

} // namespace LineSettingChoices
