#pragma once

#include "platform/Launcher.h"

// Qt's detached start works the same on every desktop OS, so one implementation serves all.
class DetachedLauncher : public Launcher
{
public:
    // program: what startSelf starts; empty means the running executable. Tests name the built
    // bridge executable here, as their own executable is not it.
    explicit DetachedLauncher(const QString &program = QString()) : program(program) {}

    bool startSelf(const QString &argument) override;
    bool startProgram(const QString &executable, const QStringList &arguments) override;
    QString lastError() const override { return error; }

private:
    QString program;
    QString error;
};
