#pragma once

#include "platform/ProcessProbe.h"

// kill(pid, 0): the process exists when the call succeeds or is refused for lack of rights.
// Its program is the link /proc/{pid}/exe; a process whose link cannot be read (another user's,
// a kernel thread) is not this program. Without a readable /proc at all, existence decides.
class LinuxProcessProbe : public ProcessProbe
{
public:
    // program: see ProcessProbe::createNative.
    explicit LinuxProcessProbe(const QString &program = QString());

    bool isRunning(qint64 pid) const override;
    bool runsThisProgram(qint64 pid) const override;

    // The executable's file name as /proc shows it, without the mark of a replaced file.
    static QString programName(const QByteArray &exeLink);

private:
    QString program; // file name; empty when /proc cannot tell this process's own
};
