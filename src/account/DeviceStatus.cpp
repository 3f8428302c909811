#include "account/DeviceStatus.h"

#include "executor/SerialExecutor.h"
#include "account/HomeController.h"
#include "store/DeviceFields.h"
#include "store/DeviceKinds.h"
#include "store/TcpTarget.h"

using namespace Qt::StringLiterals;

const char *deviceDotName(DeviceDot dot)
{
    return dot == DeviceDot::green ? "green" : "red";
}

QString DeviceStatus::targetText() const
{
    if (!target)
        return QString();
    switch (*target) {
    case PresenceState::present:
        return u"Found"_s;
    case PresenceState::missing:
        return u"Not found"_s;
    case PresenceState::unverified:
        break;
    }
    return u"Cannot be checked"_s;
}

DeviceStatus deviceStatus(HomeController &home, const DeviceRecord &record)
{
    DeviceStatus status;
    const QString serialId = DeviceFields::serialId(record);
    const QString path = DeviceFields::text(record, u"raw_path"_s).trimmed();
    bool up = true;

    if (DeviceKinds::isFiscal(record)) {
        if (SerialExecutor::isProbed(record))
            status.connected = home.executor() && home.executor()->linkAlive(serialId).value_or(false);
        else if (home.tcpLinks.watches(record))
            status.connected = home.tcpLinks.statusTable().value().value(serialId, false);
        else
            status.connected = home.serialPorts.statusTable().value().value(serialId, false);
        up = *status.connected;
        const std::optional<TcpTarget> target = TcpTarget::parse(path);
        if (target) {
            status.presence = u"Network: %1:%2 (%3)"_s.arg(target->host)
                                  .arg(target->port)
                                  .arg(home.tcpLinks.isConnected(serialId) ? u"connected"_s : u"unreachable"_s);
        }
        if (!up) {
            // The link first: a device whose line is closed cannot answer either.
            const bool linkUp = home.tcpLinks.watches(record)
                                    ? home.tcpLinks.statusTable().value().value(serialId, false)
                                    : home.serialPorts.statusTable().value().value(serialId, false);
            const QString port = DeviceFields::text(record, u"port"_s).trimmed();
            if (linkUp)
                status.reason = u"The device does not answer"_s;
            else if (target)
                status.reason = u"No connection to %1:%2"_s.arg(target->host).arg(target->port);
            else if (!port.isEmpty())
                status.reason = u"The line %1 is not open"_s.arg(port);
            else
                status.reason = u"No line or network address is set"_s;
        }
    } else if (DeviceKinds::isTarget(record)) {
        status.target = home.presence.statusTable().value().value(serialId, PresenceState::unverified);
        up = *status.target == PresenceState::present;
        switch (*status.target) {
        case PresenceState::present:
            status.presence = u"Target found: %1"_s.arg(path);
            break;
        case PresenceState::missing:
            status.presence = u"Target not found: %1"_s.arg(path);
            break;
        case PresenceState::unverified:
            status.presence = u"Cannot check this target: %1"_s.arg(path);
            break;
        }
    }

    if (DeviceKinds::keyOf(record) == u"edi" && home.edi()) {
        const EdiLastResults &results = home.edi()->lastResults().value();
        if (const auto last = results.constFind(serialId); last != results.cend())
            status.lastEdi = *last;
    }

    if (DeviceKinds::isTarget(record) && !up)
        status.reason = status.presence;
    const bool active = DeviceFields::flag(record, u"is_active"_s);
    if (!active)
        status.reason = u"Not active: the bridge does not use this device"_s;
    status.dot = active && up ? DeviceDot::green : DeviceDot::red;
    return status;
}
