#pragma once

#include "platform/ProcessProbe.h"

// Asks `tasklist /FI "PID eq {pid}" /NH`; the process exists when the listing names the id.
// Built on every OS (it only runs a command) so its parsing is tested everywhere.
class WindowsProcessProbe : public ProcessProbe
{
public:
    bool isRunning(qint64 pid) const override;
};
