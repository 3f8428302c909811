#pragma once

#include "cli/DoctorChecks.h"
#include "common/FiscalTestMode.h"

#include <functional>
#include <optional>

// `quillmarsh doctor`: checks what the bridge needs on this computer, for the stored account and
// its devices, and reports one row per check. The groups run one after another: the running
// bridge, the store and key, the desktop (left out for a bridge without a window), the serial
// lines, the service, the folders and the printers. Needs a running event loop or QCoro::waitFor.
class Doctor
{
public:
    struct Options
    {
        bool desktop = true; // check display, tray and hot keys
        std::optional<FiscalTestMode> testMode;
        DoctorLimits limits;
    };

    explicit Doctor(Options options) : options(std::move(options)) {}

    // Called before each check that may take a moment, with what it looks at.
    std::function<void(const QString &what)> onProgress;

    QCoro::Task<DoctorReport> run();

private:
    Options options;
};
