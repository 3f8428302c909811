#pragma once

#include "cli/DoctorChecks.h"

// Whether a bridge already runs for this user (its command socket answers) and what it says of
// itself. No bridge running is no failure; one that does not answer, is signed out or has lost
// the service is. Leaves the running bridge's process id in the findings.
class BridgeChecks : public DoctorChecks
{
public:
    BridgeChecks(bool testMode, std::chrono::milliseconds limit) : testMode(testMode), limit(limit) {}
    QCoro::Task<> run(DoctorFindings &findings, DoctorReport &report) override;

private:
    bool testMode;
    std::chrono::milliseconds limit;
};
