#pragma once

#include "common/Records.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// What someone gave for one device, field by field: the device editor's entries, the command
// line's options, or a record that arrived whole (the control socket) read back into fields.
struct DeviceEntry
{
    QString kind; // the `device_type`
    QString serialId; // given only when the record brings its own (an import, a request)
    bool active = true;
    QString name; // printer_name of a fiscal kind, raw_name of the others

    // Fiscal printers and pay terminals.
    QString vendor;
    QString modelId, modelName, modelImage, modelImages;
    bool datecsX = false;
    bool network = false;   // reached over TCP instead of a serial line
    QString address;        // network: the host
    QString tcpPort;        // network: the port as typed
    bool manualPort = false;
    QString port;           // serial: the line typed (manual) or chosen
    // Serial, not manual: the lines the choice was offered from (the editor's list). Without a
    // list any line that is not blank counts as chosen.
    std::optional<QStringList> offeredPorts;
    QVariant baudRate, dataBits, parity, stopBits; // null while nothing is chosen

    // Targets: the printer path, the OS printer, the folder or the EDI folder; an EDI folder's
    // Bak folder.
    QString path;
    QString bak;
};

// The fields of an entry, in the order the editor shows them.
enum class DeviceField { serialId, name, address, tcpPort, port, baudRate, dataBits, parity, stopBits, path, bak };

struct FieldProblem
{
    DeviceField field;
    QString text; // as the editor shows it under the field: "Required", "Please enter an address", …
    bool operator==(const FieldProblem &) const = default;
};

// The rules of a device's fields, the one place they and their texts are written: what each
// kind needs, what a field may hold, and the record the fields make. The editor shows each
// problem under its field, the command line names the option that holds it, and DeviceEditing
// refuses to save a record with any.
namespace DeviceFieldRules {

// The problems of an entry, in field order; empty when it may be saved. An unknown kind has
// no rules of its own beyond its name.
QList<FieldProblem> check(const DeviceEntry &entry);

// The record the entry makes, with exactly the keys the kind stores (the store writes missing
// ones as NULL): texts trimmed; a networked device's target "tcp:{host}:{port}" with the port
// 4999 when the port is not a number; `datecs_x` only for a fiscal printer.
DeviceRecord record(const DeviceEntry &entry);

// A record read back into fields (a networked device's target split into address and port).
DeviceEntry entryOf(const DeviceRecord &record);

// The record key a field is stored in, for a kind ("printer_name", "raw_path", …).
QString recordKey(DeviceField field, const QString &kind);

// The device's name as the name check compares it: printer_name of a fiscal kind, raw_name of
// the others.
QString nameOf(const DeviceRecord &record);

// Whether a folder is named in full: from the root ("/srv/x", "\\server\share") or with a drive
// ("C:\out"), on whatever system the record was written. Separators of either kind.
bool isFullPath(const QString &folder);

// A folder in the one form folders are compared in: trimmed, '/' separators, absolute (against
// the current folder) and without "." and ".." parts or a trailing separator. Letter case counts.
QString normalisedFolder(const QString &folder);

} // namespace DeviceFieldRules
