#pragma once

#include <QtGlobal>

#include <memory>

// Answers whether a process with a given id exists. Any failure to tell counts as "gone", so a
// stale lock is taken over rather than blocking the bridge forever.
class ProcessProbe
{
public:
    virtual ~ProcessProbe() = default;
    virtual bool isRunning(qint64 pid) const = 0;

    static std::unique_ptr<ProcessProbe> createNative();
};
