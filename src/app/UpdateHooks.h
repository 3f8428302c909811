#pragma once

#include "common/Observable.h"

#include <QString>

#include <functional>
#include <optional>

// What the self-update is doing, as the tray menu shows it.
enum class UpdatePhase { Idle, Downloading, Waiting, Installing, Failed };

struct TrayUpdateState
{
    // The build that can be installed (shown as "v{build}"), or nothing.
    std::optional<int> availableBuild;
    UpdatePhase phase = UpdatePhase::Idle;

    bool operator==(const TrayUpdateState &) const = default;
};

// The meeting point of the shell and the self-update service. The service publishes its state
// here and fills the two actions when it starts; the tray menu and the footer follow the values.
// Until a service runs, the tray offers "Check for updates", its update items only log that no
// update service runs, and the footer shows no build number.
struct UpdateHooks
{
    // The running program's build number, once it has been read.
    Observable<std::optional<int>> installedBuild;
    // Rebuilds the tray menu on every change.
    Observable<TrayUpdateState> trayState;
    // Tray menu key "update": install the available build.
    std::function<void()> installUpdate;
    // Tray menu key "check_update": check now and tell the user.
    std::function<void()> checkForUpdate;
    // Filled by the logged-in account's services: true while installing now would cut a command
    // or an EDI batch short. Empty (or false) means idle.
    std::function<bool()> busy;
};

UpdateHooks &updateHooks();
