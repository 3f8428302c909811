#include "prober/ProbeResult.h"

using namespace Qt::StringLiterals;

std::optional<QVariantMap> ProbeResult::toDevicePreset() const
{
    if (!modelName)
        return std::nullopt;
    const QString name = protocol.value_or(QString());
    const bool terminal = name == u"pay_terminal" || name == u"printec";
    QString vendor = u"datecs"_s;
    if (name == u"printec")
        vendor = u"dsk"_s;
    else if (name == u"tremol")
        vendor = u"tremol"_s;
    return QVariantMap{{u"device_type"_s, terminal ? u"pos"_s : u"serial"_s},
                       {u"vendor"_s, vendor},
                       {u"datecs_x"_s, name == u"datecsX"},
                       {u"port"_s, port},
                       {u"baud_rate"_s, baudRate},
                       {u"model_name"_s, *modelName}};
}
