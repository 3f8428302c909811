#include "platform/Console.h"

#include <QByteArray>

#include <cstdio>
#include <io.h>
#include <windows.h>

bool Console::stdinIsTerminal()
{
    return _isatty(_fileno(stdin)) != 0;
}

std::optional<QString> Console::readLine(const QString &prompt, bool hidden)
{
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);

    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    const bool quiet = hidden && stdinIsTerminal() && GetConsoleMode(input, &saved);
    if (quiet)
        SetConsoleMode(input, saved & ~DWORD(ENABLE_ECHO_INPUT));

    QByteArray line;
    bool gotAny = false;
    int c = 0;
    while ((c = std::getchar()) != EOF) {
        gotAny = true;
        if (c == '\n')
            break;
        line.append(char(c));
    }
    if (quiet) {
        SetConsoleMode(input, saved);
        std::fputs("\n", stderr);
    }
    if (!gotAny)
        return std::nullopt;
    if (line.endsWith('\r'))
        line.chop(1);
    QString text = QString::fromLocal8Bit(line);
    line.fill('\0');
    return text;
}

std::optional<QString> Console::missingDisplay()
{
    // A Windows session always has its desktop.
    return std::nullopt;
}
