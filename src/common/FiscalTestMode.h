#pragma once

#include "common/Records.h"

#include <QList>

#include <optional>

// What the fiscal test mode puts in place of the real account: the virtual devices, answered from
// tables, and optionally a login given in the environment. Decided once at start and handed to the
// store and the home controller; an empty optional means the mode is off.
struct FiscalTestMode
{
    QList<DeviceRecord> devices;
    std::optional<Login> login;
};
