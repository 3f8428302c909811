#include "server/DeviceDot.h"

#include "executor/SerialExecutor.h"
#include "server/HomeController.h"
#include "store/DeviceFields.h"

using namespace Qt::StringLiterals;

DeviceDot deviceDot(HomeController &home, const DeviceRecord &record)
{
    if (!DeviceFields::flag(record, u"is_active"_s))
        return DeviceDot::red;
    const QString kind = DeviceFields::deviceType(record);
    const QString serialId = DeviceFields::serialId(record);
    auto dot = [](bool up) { return up ? DeviceDot::green : DeviceDot::red; };
    if (kind == u"serial" || kind == u"pos") {
        if (SerialExecutor::isProbed(record))
            return dot(home.executor() && home.executor()->linkAlive(serialId).value_or(false));
        return dot(home.tcpLinks.watches(record) ? home.tcpLinks.statusTable().value().value(serialId, false)
                                                 : home.serialPorts.statusTable().value().value(serialId, false));
    }
    if (kind == u"parallel" || kind == u"path" || kind == u"share" || kind == u"edi" || kind == u"local")
        return dot(home.presence.statusTable().value().value(serialId, PresenceState::unverified)
                   == PresenceState::present);
    return DeviceDot::green;
}

const char *deviceDotName(DeviceDot dot)
{
    return dot == DeviceDot::green ? "green" : "red";
}
