#pragma once

#include "common/Records.h"
#include "store/DeviceFieldRules.h"

#include <QString>
#include <QStringList>

#include <optional>

// `quillmarsh devices add KIND …`: the device editor's form as command-line options. It maps
// the options to the editor's fields and lets the field rules (DeviceFieldRules) build the
// record and name what they refuse, each problem under the option that holds the field. What
// is its own is the options' grammar: which options a kind takes, a vendor the catalogue knows.
// The checks against other devices and the service run when the record is saved (DeviceEditing).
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

    static QStringList kinds();
    static QString usage();
    // The option that holds a field ("name", "tcp-port", "printer" for a local printer's path, …).
    static QString optionOf(DeviceField field, const QString &kind);

private:
    // The choices of a line setting, after its problem: " (one of 110, 300, …)".
    static QString choicesHint(DeviceField field);
};
