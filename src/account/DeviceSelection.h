#pragma once

#include "common/Records.h"

#include <QList>
#include <QString>

#include <optional>

// The device the home screen shows in detail, remembered across runs in the file
// "selected_device_{domain}.txt" of the application's support directory (its `serial_id` as plain
// text). Only the user's choice writes the file; a reload of the devices only reads it.
class DeviceSelection
{
public:
    // Nothing is read or written: no file is known yet.
    DeviceSelection() = default;
    // The file of the account's domain in `folder`; the id it holds, when there is one, is the
    // selection from the start.
    DeviceSelection(const QString &folder, const QString &domain);

    // "selected_device_{domain}.txt", characters outside [a-zA-Z0-9._-] replaced by "_".
    static QString fileName(const QString &domain);

    QString filePath() const { return path; }
    QString selected() const { return current; }
    // What the user chose: selects it and remembers it in the file.
    void choose(const QString &serialId);
    // Selects without remembering it: the bridge, not the user, chose it.
    void select(const QString &serialId) { current = serialId; }
    // Nothing selected (the file is kept).
    void clear() { current.clear(); }
    // After the devices were (re)loaded: a selection no longer listed goes; then, with none, the
    // file's device when it is listed, else the first device.
    void afterLoad(const QList<DeviceRecord> &devices);
    // The selected record of `devices`, or nothing.
    std::optional<DeviceRecord> selectedOf(const QList<DeviceRecord> &devices) const;

private:
    // The trimmed text of the file; empty when it cannot be read.
    QString stored() const;

    QString path;
    QString current;
};
