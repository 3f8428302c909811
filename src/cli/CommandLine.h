#pragma once

#include <QString>
#include <QStringList>

// What the bridge's command line asks for. The run-mode switches keep their meaning (see
// RunMode); on top of them come --help, --version, --headless and the commands that talk to a
// bridge or its store (login, devices, status).
struct CommandLine
{
    enum class Action {
        Run,     // a run mode: the bridge (with or without window), the log viewer or the popup
        Help,    // print helpText() and end
        Version, // print versionText() and end
        Command, // run `command` with `commandArguments`
    };

    Action action = Action::Run;
    bool headless = false;
    // Arguments the bridge does not know; it starts all the same and names each on stderr.
    QStringList ignored;
    QString command;              // "login", "devices" or "status"
    QStringList commandArguments; // what follows the command word

    static CommandLine parse(const QStringList &arguments);

    // The commands, each the first argument.
    static const QStringList &commands();
    static QString helpText();
    // "{program} {version} (build {build number})".
    static QString versionText(const QString &program);
    // The line printed for an ignored argument.
    static QString ignoredWarning(const QString &argument);
};
