#include "cli/CommandLine.h"

#include "common/BuildInfo.h"

#include <QList>

#include <algorithm>

using namespace Qt::StringLiterals;

const QStringList &CommandLine::commands()
{
    static const QStringList words{u"login"_s, u"devices"_s, u"status"_s, u"doctor"_s};
    return words;
}

CommandLine CommandLine::parse(const QStringList &arguments)
{
    CommandLine line;
    if (!arguments.isEmpty() && commands().contains(arguments.first())) {
        line.action = Action::Command;
        line.command = arguments.first();
        line.commandArguments = arguments.mid(1);
        return line;
    }
    // A word that is no switch and almost a command is a slip, not a wish to start the bridge.
    if (!arguments.isEmpty() && !arguments.first().startsWith(u'-')) {
        if (const std::optional<QString> close = closeCommand(arguments.first())) {
            line.action = Action::Mistyped;
            line.command = arguments.first();
            line.suggestion = *close;
            return line;
        }
    }
    if (arguments.contains(u"--help"_s) || arguments.contains(u"-h"_s)) {
        line.action = Action::Help;
        return line;
    }
    if (arguments.contains(u"--version"_s)) {
        line.action = Action::Version;
        return line;
    }
    line.headless = arguments.contains(u"--headless"_s);
    // The log viewer and the popup are started by the bridge itself and take nothing else.
    if (arguments.contains(u"--logs"_s) || arguments.contains(u"--edi-progress"_s))
        return line;
    // --autostart is read by the bridge's own start (it only changes what a second start does).
    for (const QString &argument : arguments) {
        if (argument != u"--fiscal-test" && argument != u"--headless" && argument != u"--autostart")
            line.ignored.append(argument);
    }
    return line;
}

QString CommandLine::helpText()
{
    return uR"(Usage: quillmarsh [--headless] [--fiscal-test] [--autostart]
       quillmarsh login --domain DOMAIN --user USER
       quillmarsh devices list|show|add|remove ...
       quillmarsh status [--json]
       quillmarsh doctor [--json] [--headless]

The Quillmarsh bridge keeps one link to the service and makes this computer's fiscal printers,
pay terminals, printers, folders and EDI folders available to it. Without arguments it starts
hidden in the system tray; its tray icon or Ctrl+Shift+F10 shows the window.

Options:
  --headless      Run without window, tray or hot keys (no display needed); ends on SIGTERM
                  or SIGINT. Sign in with "quillmarsh login" first.
  --fiscal-test   Test mode: four virtual fiscal printers answered from tables.
  --autostart     Started by the desktop's autostart entry: when this user's bridge already runs
                  without a window (as a service), this start ends quietly.
  --logs          The live log viewer.
  --edi-progress  The EDI progress popup (started by the bridge).
  -h, --help      Print this help and end.
  --version       Print the version and build number and end.

Commands:
  login           Sign in: asks for the password (or reads it from standard input), tries one
                  real login and stores the login only when the service accepts it.
  devices         List, show, add or remove devices ("quillmarsh devices --help"). Goes through
                  the running bridge when there is one, else edits the store directly.
  status          What the running bridge is doing: the link, the devices with their dots and
                  the EDI errors; --json for a machine-readable answer.
  doctor          Checks what the bridge needs here and prints one row per check with ✓ or ✗,
                  and what to do for each ✗: display, tray and hot keys, the serial lines, the
                  service, the EDI folders, folders, printers, the log, the store and the key,
                  and a running bridge. Exits with 0 only when nothing failed; --json for
                  scripts, --headless for a bridge without a window.

Files: the log is ~/.local/share/quillmarsh/logs/quillmarsh.log, the store is
~/Documents/printer_app.db (the XDG documents folder).
)"_s;
}

QString CommandLine::versionText(const QString &program)
{
    return u"%1 %2 (build %3)"_s.arg(program, BuildInfo::version(), BuildInfo::buildNumber());
}

std::optional<QString> CommandLine::closeCommand(const QString &word)
{
    // Edits between the two words (a letter changed, added, dropped, or two neighbours swapped).
    const auto distance = [](const QString &a, const QString &b) {
        QList<QList<int>> d(a.size() + 1, QList<int>(b.size() + 1, 0));
        for (qsizetype i = 0; i <= a.size(); ++i)
            d[i][0] = int(i);
        for (qsizetype j = 0; j <= b.size(); ++j)
            d[0][j] = int(j);
        for (qsizetype i = 1; i <= a.size(); ++i) {
            for (qsizetype j = 1; j <= b.size(); ++j) {
                const int cost = a.at(i - 1) == b.at(j - 1) ? 0 : 1;
                d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
                if (i > 1 && j > 1 && a.at(i - 1) == b.at(j - 2) && a.at(i - 2) == b.at(j - 1))
                    d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
        return d[a.size()][b.size()];
    };
    const QString lower = word.toLower();
    std::optional<QString> best;
    int bestDistance = 3; // at most two edits
    for (const QString &command : commands()) {
        const int edits = distance(lower, command);
        // Short words are close to too much: half of the word at least must stay.
        if (edits < bestDistance && edits * 2 <= lower.size()) {
            best = command;
            bestDistance = edits;
        }
    }
    return best;
}

QString CommandLine::mistypedError(const QString &word, const QString &suggestion)
{
    return u"quillmarsh: unknown command \"%1\"; did you mean %2?"_s.arg(word, suggestion);
}

QString CommandLine::ignoredWarning(const QString &argument)
{
    return u"quillmarsh: ignoring unknown argument \"%1\"; starting the bridge"_s.arg(argument);
}
