#include "account/EdiPopupDevice.h"

#include "store/DeviceFields.h"

std::optional<DeviceRecord> EdiPopupDevice::choose(const EdiLastResults &results, const QList<DeviceRecord> &devices)
{
    std::optional<QString> latest;
    QDateTime latestAt;
    for (auto it = results.cbegin(); it != results.cend(); ++it) {
        if (it->ok)
            continue;
        if (!latest || it->at > latestAt) {
            latest = it.key();
            latestAt = it->at;
        }
    }
    if (!latest)
        return std::nullopt;
    for (const DeviceRecord &record : devices)
        if (DeviceFields::serialId(record) == *latest)
            return record;
    return std::nullopt;
}
