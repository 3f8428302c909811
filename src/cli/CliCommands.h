#pragma once

#include <QString>
#include <QStringList>

// The bridge's commands for people at a terminal and for scripts: `login`, `devices`, `status`
// and `doctor`. Each prints what it did (results on stdout, problems on stderr) and returns the
// process's exit code: 0 done, 1 failed (for `doctor`: a check failed), 2 a usage problem. Needs a
// QCoreApplication.
namespace CliCommands {

int run(const QString &command, const QStringList &arguments);

int login(const QStringList &arguments);
int devices(const QStringList &arguments);
int status(const QStringList &arguments);
int doctor(const QStringList &arguments);

} // namespace CliCommands
