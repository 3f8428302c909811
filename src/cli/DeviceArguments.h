#pragma once

#include "common/Records.h"

#include <QString>
#include <QStringList>

#include <optional>

// `quillmarsh devices add KIND …`: the device editor's form as command-line options. It builds
// the record the editor builds for the same entries and refuses what the editor's fields refuse
// (a blank name, port or path, a network port outside 1 to 65535, a line setting the editor
// does not offer), with the editor's texts. The checks against other devices and the service
// run when the record is saved (DeviceEditing).
class DeviceArguments
{
public:
    struct Parsed
    {
        std::optional<DeviceRecord> record;
        QString error; // "{field}: {the editor's text}" or a usage problem
    };

    // `arguments` follow "add": the kind first, then the options. Relative folder paths are
    // made absolute against the current folder.
    static Parsed parseAdd(const QStringList &arguments);

    static const QStringList &kinds();
    static QString usage();
};
