#include "account/MobileStatusText.h"

#include "store/DeviceFields.h"
#include "store/DeviceKinds.h"

using namespace Qt::StringLiterals;

namespace MobileStatusText {

QStringList deviceLines(const QList<DeviceRecord> &devices, const LinkStates &states)
{
    QStringList lines;
    for (const DeviceRecord &device : devices) {
        const QString kind = DeviceFields::deviceType(device);
        const bool usb = DeviceKinds::isOnUsbLine(device);
        const bool tcp = DeviceKinds::isNetworked(device);
        if (!tcp && !usb && kind != u"bluetooth"_s)
            continue;
        const QString serialId = DeviceFields::serialId(device);
        const QMap<QString, bool> &table = tcp ? states.tcp : usb ? states.usb : states.bluetooth;
        const bool up = table.value(serialId, false);
        QString name = device.value(u"printer_name"_s).toString().trimmed();
        if (name.isEmpty())
            name = u"Unknown"_s;
        lines.append((up ? u"✓ "_s : u"✗ "_s) + name);
    }
    return lines;
}

QString compose(bool socketConnected, const QStringList &deviceLines)
{
    QStringList text{socketConnected ? u"Server connected"_s : u"Server not connected"_s};
    text += deviceLines;
    return text.join(u'\n');
}

} // namespace MobileStatusText
