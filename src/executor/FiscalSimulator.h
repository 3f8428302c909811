#pragma once

#include "common/Records.h"

#include <QList>
#include <QProcessEnvironment>
#include <QStringList>

#include <optional>

// The test mode: four virtual fiscal printers answered from recorded tables, no real device
// touched. The switch and the optional environment login are decided once, at start.
class FiscalSimulator
{
public:
    // Decides the mode from "--fiscal-test" or QUILLMARSH_FISCAL_TEST=1 and takes the test login
    // from QUILLMARSH_FISCAL_TEST_DOMAIN/_USER/_PASS when all three are set. Runs before the log
    // sink exists, so its line reaches the console only.
    static void configure(const QStringList &arguments, const QProcessEnvironment &environment);

    static bool enabled() { return on; }
    static const std::optional<Login> &testLogin() { return login; }

    // The four virtual devices, in their fixed order.
    static QList<DeviceRecord> virtualDevices();

    // Tests switch the mode without going through configure().
    static void setEnabledForTesting(bool enabled, std::optional<Login> testLogin = std::nullopt)
    {
        on = enabled;
        login = std::move(testLogin);
    }

private:
    static inline bool on = false;
    static inline std::optional<Login> login;
};
