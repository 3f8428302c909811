#include "links/UsbSerialManager.h"

#include "store/DeviceKinds.h"

bool UsbSerialManager::isUsbDevice(const DeviceRecord &device)
{
    return DeviceKinds::isOnUsbLine(device) && device.value(QStringLiteral("is_active")).toBool();
}

void UsbSerialManager::init(const QList<DeviceRecord> &devices)
{
    watched.clear();
    for (const DeviceRecord &device : devices)
        if (isUsbDevice(device))
            watched.append(device);
}

void UsbSerialManager::disposeAll()
{
    watched.clear();
    status.clear();
}
