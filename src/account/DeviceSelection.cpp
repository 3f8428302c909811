#include "account/DeviceSelection.h"

#include "logging/DebugPrint.h"
#include "store/DeviceFields.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

using namespace Qt::StringLiterals;

DeviceSelection::DeviceSelection(const QString &folder, const QString &domain)
    : path(QDir(folder).filePath(fileName(domain))), current(stored())
{
}

QString DeviceSelection::fileName(const QString &domain)
{
    static const QRegularExpression outside(u"[^a-zA-Z0-9._-]"_s);
    QString safe = domain;
    safe.replace(outside, u"_"_s);
    return u"selected_device_%1.txt"_s.arg(safe);
}

QString DeviceSelection::stored() const
{
    if (path.isEmpty())
        return QString();
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll()).trimmed();
}

void DeviceSelection::choose(const QString &serialId)
{
    current = serialId;
    if (path.isEmpty())
        return;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(serialId.toUtf8()) < 0 || !file.commit())
        debugPrint(u"[App] Could not remember the selected device in %1: %2"_s.arg(path, file.errorString()));
}

void DeviceSelection::afterLoad(const QList<DeviceRecord> &devices)
{
    const auto listed = [&devices](const QString &serialId) {
        return std::any_of(devices.cbegin(), devices.cend(),
                           [&serialId](const DeviceRecord &record) { return DeviceFields::serialId(record) == serialId; });
    };
    if (!current.isEmpty() && !listed(current))
        current.clear();
    if (!current.isEmpty())
        return;
    const QString remembered = stored();
    if (!remembered.isEmpty() && listed(remembered))
        current = remembered;
    else if (!devices.isEmpty())
        current = DeviceFields::serialId(devices.first());
}

std::optional<DeviceRecord> DeviceSelection::selectedOf(const QList<DeviceRecord> &devices) const
{
    if (current.isEmpty())
        return std::nullopt;
    for (const DeviceRecord &record : devices)
        if (DeviceFields::serialId(record) == current)
            return record;
    return std::nullopt;
}
