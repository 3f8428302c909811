#pragma once

#include "cli/DoctorChecks.h"
#include "common/FiscalTestMode.h"

#include <optional>

// The store and the key: both present and readable by their owner only, the store readable, the
// stored login there and its password readable with the key (never shown). Leaves the stored
// account and its devices in the findings.
//
// Opening the store may write to it (a schema upgrade, owner-only rights), so it is read from a
// copy in a temporary folder that goes with the check; the key is only read.
class StoreChecks : public DoctorChecks
{
public:
    explicit StoreChecks(std::optional<FiscalTestMode> testMode = std::nullopt) : testMode(std::move(testMode)) {}
    QCoro::Task<> run(DoctorFindings &findings, DoctorReport &report) override;

private:
    // Reads login and devices from the copy; false when the store cannot be read.
    bool _readCopy(const QString &copyFolder, DoctorFindings &findings, DoctorReport &report,
                   std::optional<QString> *passwordEnc);
    void _checkKey(const std::optional<QString> &passwordEnc, DoctorReport &report);

    std::optional<FiscalTestMode> testMode;
};
