#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

// Answers whether a process with a given id exists, and whether it runs this program. Any failure
// to tell counts as "gone" (or "not this program"), so a stale lock is taken over rather than
// blocking the bridge forever.
class ProcessProbe
{
public:
    virtual ~ProcessProbe() = default;
    virtual bool isRunning(qint64 pid) const = 0;
    // Whether the process runs this program: the test a lock's recorded owner must pass, since
    // after a reboot or a crash an unrelated process may have the id the lock names. The program
    // counts by its executable's file name, so the same program started from another place, or
    // still running after an update replaced its file, is this program.
    virtual bool runsThisProgram(qint64 pid) const = 0;

    // program: the executable whose processes count as this program; empty means the running
    // one. Tests that play the bridge beside the built executable name that executable here.
    static std::unique_ptr<ProcessProbe> createNative(const QString &program = QString());
};
