#include "platform/windows/WindowsAppIdentity.h"

#include <windows.h>
#include <shobjidl.h>

#include <cwchar>
#include <string>

namespace WindowsAppIdentity {

std::optional<QString> registerForNotifications()
{
    const HRESULT set = SetCurrentProcessExplicitAppUserModelID(userModelId);
    if (FAILED(set))
        return QStringLiteral("the application id could not be set: %1").arg(qt_error_string(int(set)));

    const std::wstring keyPath = std::wstring(L"Software\\Classes\\AppUserModelId\\") + userModelId;
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) {
        const DWORD bytes = DWORD((std::wcslen(displayName) + 1) * sizeof(wchar_t));
        status = RegSetValueExW(key, L"DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE *>(displayName), bytes);
        RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS)
        return QStringLiteral("the application id could not be registered: %1").arg(qt_error_string(int(status)));
    return std::nullopt;
}

} // namespace WindowsAppIdentity
