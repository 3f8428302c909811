#include "platform/Console.h"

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

    std::optional<QString> text = readStandardInputLine();
    if (quiet) {
        SetConsoleMode(input, saved);
        std::fputs("\n", stderr);
    }
    return text;
}

std::optional<QString> Console::missingDisplay()
{
    // A Windows session always has its desktop.
    return std::nullopt;
}

std::optional<QString> Console::missingTray()
{
    // Every Windows desktop has its notification area.
    return std::nullopt;
}
