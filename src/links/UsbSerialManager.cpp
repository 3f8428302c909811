#include "links/UsbSerialManager.h"

bool UsbSerialManager::isUsbDevice(const DeviceRecord &device)
{
    const QString type = device.value(QStringLiteral("device_type")).toString().toLower();
    return (type == u"serial" || type == u"pos") && device.value(QStringLiteral("is_active")).toBool()
           && device.value(QStringLiteral("raw_name")).toString().startsWith(u"usb:");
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
