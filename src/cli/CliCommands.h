#pragma once

#include <QString>
#include <QStringList>

// The bridge's commands for people at a terminal and for scripts: `login`, `devices` and
// `status`. Each prints what it did (results on stdout, problems on stderr) and returns the
// process's exit code: 0 done, 1 failed, 2 a usage problem. Needs a QCoreApplication.
namespace CliCommands {

int run(const QString &command, const QStringList &arguments);

int login(const QStringList &arguments);
int devices(const QStringList &arguments);
int status(const QStringList &arguments);

} // namespace CliCommands
