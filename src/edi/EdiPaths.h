#pragma once

#include "common/Records.h"
#include "store/DeviceFieldRules.h"

#include <QString>

// The path forms the EDI classes share. Folders are compared trimmed, absolute and normalised
// (the device's root); paths use "/" on every system.
namespace EdiPaths {

inline QString join(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

inline QString lastComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// The device's EDI folder.
inline QString rootOf(const DeviceRecord &device)
{
    return DeviceFieldRules::normalisedFolder(device.value(QStringLiteral("raw_path")).toString());
}

// The device's Bak folder in the root's form, or empty when none is configured.
inline QString bakOf(const DeviceRecord &device)
{
    const QString setting = device.value(QStringLiteral("archive_path")).toString().trimmed();
    return setting.isEmpty() ? QString() : DeviceFieldRules::normalisedFolder(setting);
}

// Strictly below the folder.
inline bool isWithin(const QString &path, const QString &folder)
{
    return path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
}

inline bool isWithinOrEqual(const QString &path, const QString &folder)
{
    return path == folder || isWithin(path, folder);
}

} // namespace EdiPaths
