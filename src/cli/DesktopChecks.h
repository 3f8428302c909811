#pragma once

#include "cli/DoctorChecks.h"

// What the bridge with a window needs from the desktop: a display, a system tray for its icon,
// and its two global hot keys, found the way the bridge finds them at its start. The keys are
// taken for a moment and let go; beside a running bridge they are its own and not tried.
class DesktopChecks : public DoctorChecks
{
public:
    explicit DesktopChecks(std::chrono::milliseconds hotkeyLimit) : hotkeyLimit(hotkeyLimit) {}
    QCoro::Task<> run(DoctorFindings &findings, DoctorReport &report) override;

private:
    QCoro::Task<> _checkHotkeys(DoctorReport &report);

    std::chrono::milliseconds hotkeyLimit;
};
