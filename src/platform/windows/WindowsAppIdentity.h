#pragma once

#include <QString>

#include <optional>

// Who the bridge is to the Windows shell. Notices are filed under the process's application
// user-model id; the id's registration gives the name the shell shows above them.
namespace WindowsAppIdentity {

inline constexpr wchar_t userModelId[] = L"Tallyhaven.Bridge";
inline constexpr wchar_t displayName[] = L"Tallyhaven";

// Gives this process the id and records the display name for it under
// HKEY_CURRENT_USER\Software\Classes\AppUserModelId\{id}. Nothing on success, else why.
std::optional<QString> registerForNotifications();

} // namespace WindowsAppIdentity
