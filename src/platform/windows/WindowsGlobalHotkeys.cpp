#include "platform/windows/WindowsGlobalHotkeys.h"

#include <QCoreApplication>

#include <windows.h>

namespace {

UINT virtualKeyFor(Qt::Key key)
{
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return UINT(VK_F1 + (key - Qt::Key_F1));
    // The virtual keys of letters and digits are their upper-case ASCII codes.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return UINT('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return UINT('0' + (key - Qt::Key_0));
    return 0;
}

UINT windowsModifiers(Qt::KeyboardModifiers modifiers)
{
    UINT mask = 0;
    if (modifiers & Qt::ControlModifier)
        mask |= MOD_CONTROL;
    if (modifiers & Qt::ShiftModifier)
        mask |= MOD_SHIFT;
    if (modifiers & Qt::AltModifier)
        mask |= MOD_ALT;
    if (modifiers & Qt::MetaModifier)
        mask |= MOD_WIN;
    return mask;
}

} // namespace

WindowsGlobalHotkeys::WindowsGlobalHotkeys() = default;

WindowsGlobalHotkeys::~WindowsGlobalHotkeys()
{
    unregisterAll();
    if (filtering && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

std::optional<QString> WindowsGlobalHotkeys::registerHotkey(QKeyCombination keys, const QString &,
                                                            std::function<void()> onPressed)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return QStringLiteral("no application event loop to receive the keys");
    const UINT virtualKey = virtualKeyFor(keys.key());
    if (!virtualKey)
        return QStringLiteral("the key has no place on this keyboard");
    if (nextId > 0xBFFF)
        return QStringLiteral("too many hot key registrations");

    const int id = nextId;
    if (!RegisterHotKey(nullptr, id, windowsModifiers(keys.keyboardModifiers()), virtualKey)) {
        const DWORD code = GetLastError();
        if (code == ERROR_HOTKEY_ALREADY_REGISTERED)
            return QStringLiteral("another program holds the combination");
        return QStringLiteral("Windows refused the combination: %1").arg(qt_error_string(int(code)));
    }
    ++nextId;
    if (!filtering) {
        application->installNativeEventFilter(this);
        filtering = true;
    }
    registrations.push_back({id, std::move(onPressed)});
    return std::nullopt;
}

void WindowsGlobalHotkeys::unregisterAll()
{
    for (const Registration &registration : registrations)
        UnregisterHotKey(nullptr, registration.id);
    registrations.clear();
}

bool WindowsGlobalHotkeys::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    // A thread's own messages, WM_HOTKEY among them, come through the event dispatcher; the
    // window messages through the platform plugin.
    if (eventType != "windows_dispatcher_MSG" && eventType != "windows_generic_MSG")
        return false;
    const MSG *msg = static_cast<const MSG *>(message);
    // Only the thread's own messages: a window's WM_HOTKEY belongs to whoever registered it there.
    if (msg->message != WM_HOTKEY || msg->hwnd != nullptr)
        return false;
    for (const Registration &registration : registrations) {
        if (registration.id == int(msg->wParam)) {
            // The callback may register or unregister keys, so run a copy.
            auto callback = registration.onPressed;
            if (callback)
                callback();
            return true;
        }
    }
    return false;
}
