#pragma once

#include "platform/ProcessProbe.h"

// kill(pid, 0): the process exists when the call succeeds or is refused for lack of rights.
class LinuxProcessProbe : public ProcessProbe
{
public:
    bool isRunning(qint64 pid) const override;
};
