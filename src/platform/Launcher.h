#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// Starts the bridge's own executable as a detached process with one argument (the log viewer
// and the EDI popup run this way). Returns false when the process could not be started.
class Launcher
{
public:
    virtual ~Launcher() = default;
    virtual bool startSelf(const QString &argument) = 0;
    // Starts another program (the setup of an update) as a detached process that outlives the
    // bridge. Returns false when it could not be started.
    virtual bool startProgram(const QString &program, const QStringList &arguments) = 0;
    // Why the last start failed, as the OS put it.
    virtual QString lastError() const { return QString(); }

    static std::unique_ptr<Launcher> createNative();
};
