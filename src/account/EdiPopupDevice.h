#pragma once

#include "common/Records.h"
#include "edi/EdiFolderWatcher.h"

#include <QList>

#include <optional>

// Which device the EDI progress popup's refused link stands for: the EDI device whose last file
// failed most recently (the first in serial_id order wins a tie). Nothing when no last result
// failed, or when that device is no longer among the account's devices.
class EdiPopupDevice
{
public:
    static std::optional<DeviceRecord> choose(const EdiLastResults &results, const QList<DeviceRecord> &devices);
};
