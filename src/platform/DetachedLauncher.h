#pragma once

#include "platform/Launcher.h"

// Qt's detached start works the same on every desktop OS, so one implementation serves all.
class DetachedLauncher : public Launcher
{
public:
    bool startSelf(const QString &argument) override;
    bool startProgram(const QString &program, const QStringList &arguments) override;
    QString lastError() const override { return error; }

private:
    QString error;
};
