#pragma once

#include "platform/ProcessProbe.h"

// Asks `tasklist /FI "PID eq {pid}" /NH`; the process exists when the listing names the id. Its
// program is the image name the same query reports (asked as CSV, where names are not cut),
// compared without regard to case as Windows compares file names.
// Built on every OS (it only runs a command) so its parsing is tested everywhere.
class WindowsProcessProbe : public ProcessProbe
{
public:
    // program: see ProcessProbe::createNative.
    explicit WindowsProcessProbe(const QString &program = QString());

    bool isRunning(qint64 pid) const override;
    bool runsThisProgram(qint64 pid) const override;

private:
    QString program; // image name
};
