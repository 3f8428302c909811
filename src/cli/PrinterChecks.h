#pragma once

#include "cli/DoctorChecks.h"

// The operating system's printers that active devices name: the printing system lists each and
// it accepts jobs. Nothing is printed. The list is read once, within the time limit.
class PrinterChecks : public DoctorChecks
{
public:
    explicit PrinterChecks(std::chrono::milliseconds limit) : limit(limit) {}
    QCoro::Task<> run(DoctorFindings &findings, DoctorReport &report) override;

private:
    std::chrono::milliseconds limit;
};
