#include "server/MobileStatusText.h"

#include "links/TcpSerialManager.h"

using namespace Qt::StringLiterals;

namespace MobileStatusText {

QStringList deviceLines(const QList<DeviceRecord> &devices, const LinkStates &states)
{
    QStringList lines;
    for (const DeviceRecord &device : devices) {
        const QString kind = device.value(u"device_type"_s).toString();
        const bool fiscal = kind == u"serial"_s || kind == u"pos"_s;
        const QVariant rawName = device.value(u"raw_name"_s);
        const bool usb = fiscal && rawName.typeId() == QMetaType::QString
            && rawName.toString().startsWith(u"usb:"_s);
        const bool tcp = fiscal && TcpSerialManager::parseTarget(device.value(u"raw_path"_s)).has_value();
        if (!tcp && !usb && kind != u"bluetooth"_s)
            continue;
        const QString serialId = device.value(u"serial_id"_s).toString();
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
