#pragma once

#include "cli/DoctorChecks.h"

// Each serial line a configured fiscal device or pay terminal uses: the system has it, no other
// process holds it, and this user can open it (when not, the group that owns it is named). The
// line is opened and closed at once, nothing is written to it and no setting is applied.
class SerialLineChecks : public DoctorChecks
{
public:
    QCoro::Task<> run(DoctorFindings &findings, DoctorReport &report) override;

    // The devices whose lines are checked: those the bridge would open a serial line for.
    static bool onSerialLine(const DeviceRecord &device);
};
