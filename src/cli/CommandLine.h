#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the bridge's command line asks for. The run-mode switches keep their meaning (see
// RunMode); on top of them come --help, --version, --headless and the commands that talk to a
// bridge or its store (login, devices, status) and the check of this computer (doctor).
struct CommandLine
{
    enum class Action {
        Run,     // a run mode: the bridge (with or without window), the log viewer or the popup
        Help,    // print helpText() and end
        Version, // print versionText() and end
        Command, // run `command` with `commandArguments`
        Mistyped, // the first argument is no command but close to `suggestion`: say so, end with 2
    };

    Action action = Action::Run;
    bool headless = false;
    // Arguments the bridge does not know; it starts all the same and names each on stderr.
    QStringList ignored;
    QString command;              // "login", "devices", "status" or "doctor"; Mistyped: the word as given
    QString suggestion;           // Mistyped: the command it is close to
    QStringList commandArguments; // what follows the command word

    static CommandLine parse(const QStringList &arguments);

    // The commands, each the first argument.
    static const QStringList &commands();
    static QString helpText();
    // "{program} {version} (build {build number})".
    static QString versionText(const QString &program);
    // The line printed for an ignored argument.
    static QString ignoredWarning(const QString &argument);
    // The line printed for a mistyped command: "unknown command "statsu"; did you mean status?".
    static QString mistypedError(const QString &word, const QString &suggestion);
    // The command `word` is a slip of (a letter or two wrong, missing, extra or swapped, in any
    // case), or nothing.
    static std::optional<QString> closeCommand(const QString &word);
};
