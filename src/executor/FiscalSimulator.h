#pragma once

#include "common/FiscalTestMode.h"
#include "common/Records.h"

#include <QList>
#include <QProcessEnvironment>
#include <QStringList>

#include <optional>
#include <stdexcept>

// A missing or broken answer table. The command fails as an unexpected error.
class FiscalSimulatorError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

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

    // The mode as the store and the home controller take it: empty when off.
    static std::optional<FiscalTestMode> testMode();

    // The four virtual devices, in their fixed order.
    static QList<DeviceRecord> virtualDevices();

    // Which answer table serves the device: "tremol", "datecs", "datecs_mx" or "datecs_old".
    static QString variantOf(const DeviceRecord &device);

    // The recorded answer to a command: the exact data text's answer when the table has one,
    // else the command's default, else an empty OK. Throws FiscalSimulatorError when the table
    // cannot be read or is malformed.
    static CommandResult answer(const QString &serial, const QString &protocol, const DeviceRecord &device,
                                qint64 cmd, const QString &data);

    // Where the tables are read from ("{dir}/{variant}.json"); the built-in assets by default.
    // Changing it drops the tables already loaded.
    static void setTableDirForTesting(const QString &dir);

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
