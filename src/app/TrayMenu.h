#pragma once

#include "update/UpdateTypes.h"

#include <QList>
#include <QString>

#include <optional>

// What the tray menu shows of the self-update.
struct TrayUpdateState
{
    // The build that can be installed (shown as "v{build}"), or nothing.
    std::optional<int> availableBuild;
    UpdatePhase phase = UpdatePhase::idle;

    bool operator==(const TrayUpdateState &) const = default;
};

// One entry of the tray's context menu. A separator has neither key nor label.
struct TrayMenuItem
{
    QString key;
    QString label;
    bool enabled = true;

    bool isSeparator() const { return key.isEmpty(); }
    bool operator==(const TrayMenuItem &) const = default;
};

// The tray menu, top to bottom, for an update state: show/hide, logs, the update item, a
// separator and quit.
QList<TrayMenuItem> trayMenuItems(const TrayUpdateState &update);

// Where the tray icon comes from: "corvane_logo.ico" beside the executable, otherwise the
// packaged icon written to the application support directory under that name (or, when that
// cannot be written, the packaged icon itself).
class TrayIconFile
{
public:
    static constexpr const char *fileName = "corvane_logo.ico";
    static constexpr const char *packaged = ":/assets/images/corvane_logo.ico";

    // Finds or writes the file and remembers it as the normal tray icon.
    static QString locate();
    // The path locate() chose; empty before it ran. The update badge switches back to it.
    static QString normal();
};
