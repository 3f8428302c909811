#include "platform/Console.h"

#include <QByteArray>

#include <cstdio>

std::optional<QString> Console::readStandardInputLine()
{
    QByteArray line;
    bool gotAny = false;
    int c = 0;
    while ((c = std::getchar()) != EOF) {
        gotAny = true;
        if (c == '\n')
            break;
        line.append(char(c));
    }
    if (!gotAny)
        return std::nullopt;
    if (line.endsWith('\r'))
        line.chop(1);
    QString text = QString::fromLocal8Bit(line);
    line.fill('\0');
    return text;
}
