#pragma once

#include "platform/MachineIdentity.h"

#include <chrono>

// Reads the MachineGuid value of HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Cryptography through
// `reg query`. Built on every OS (it only runs a command) so its parsing is tested everywhere.
class WindowsMachineIdentity : public MachineIdentity
{
public:
    explicit WindowsMachineIdentity(std::chrono::milliseconds timeout = std::chrono::seconds(10))
        : timeout(timeout)
    {
    }

    QCoro::Task<std::optional<QString>> machineId() override;

    // The identity in `reg`'s output: the text after the first "REG_SZ" up to the next one (or
    // the end), without any white space, in lower case. Nothing when the output has no "REG_SZ".
    static std::optional<QString> parseQueryOutput(const QString &output);

private:
    std::chrono::milliseconds timeout;
};
