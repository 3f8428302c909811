#include "platform/Console.h"

#include <QByteArray>

#include <cstdio>
#include <termios.h>
#include <unistd.h>

bool Console::stdinIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

std::optional<QString> Console::readLine(const QString &prompt, bool hidden)
{
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);

    termios saved = {};
    const bool quiet = hidden && stdinIsTerminal() && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~tcflag_t(ECHO);
        silent.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }

    QByteArray line;
    bool gotAny = false;
    int c = 0;
    while ((c = std::getchar()) != EOF) {
        gotAny = true;
        if (c == '\n')
            break;
        line.append(char(c));
    }
    if (quiet)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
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
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return std::nullopt;
    return QStringLiteral("no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
}
