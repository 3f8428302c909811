#include "cli/Doctor.h"

#include "cli/BridgeChecks.h"
#include "cli/DesktopChecks.h"
#include "cli/FolderChecks.h"
#include "cli/PrinterChecks.h"
#include "cli/SerialLineChecks.h"
#include "cli/ServiceChecks.h"
#include "cli/StoreChecks.h"

#include <exception>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

QCoro::Task<DoctorReport> Doctor::run()
{
    // The running bridge first: the checks after it leave alone what it holds (its lines, its keys).
    std::vector<std::unique_ptr<DoctorChecks>> groups;
    groups.push_back(std::make_unique<BridgeChecks>(options.testMode.has_value(), options.limits.bridge));
    groups.push_back(std::make_unique<StoreChecks>(options.testMode));
    if (options.desktop)
        groups.push_back(std::make_unique<DesktopChecks>(options.limits.hotkeys));
    groups.push_back(std::make_unique<SerialLineChecks>());
    groups.push_back(std::make_unique<ServiceChecks>(options.limits.network));
    groups.push_back(std::make_unique<FolderChecks>(options.limits.files));
    groups.push_back(std::make_unique<PrinterChecks>(options.limits.printers));

    DoctorFindings findings;
    DoctorReport report;
    for (const std::unique_ptr<DoctorChecks> &group : groups) {
        group->onProgress = onProgress;
        // A group that breaks down is reported as such; the others still run.
        try {
            co_await group->run(findings, report);
        } catch (const std::exception &error) {
            report.fail(u"Doctor"_s, u"A group of checks"_s, u"stopped: %1"_s.arg(QString::fromLocal8Bit(error.what())),
                        u"Run \"quillmarsh doctor\" again; if it stops again, the rows above are all it found."_s);
        }
    }
    co_return report;
}
