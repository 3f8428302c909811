#pragma once

#include <QCommandLineOption>
#include <QString>
#include <QStringList>

// `quillmarsh-devservice ask`: sends one Ask through a running service's console and prints
// its record (the acknowledgement's error and data, the heartbeats, the round-trip time) as JSON.
//
// Exit status: 0 when the bridge answered without error and with a status other than "ERROR";
// 1 when it answered otherwise, the Ask failed or the wait ran out; 2 for a wrong command line;
// 3 when no service answers.
namespace AskClient {

int run(const QStringList &arguments, const QCommandLineOption &dataDir);

// Where a running service notes its ports: "service.json" in its data folder.
QString stateFile(const QString &dataDir);

} // namespace AskClient
