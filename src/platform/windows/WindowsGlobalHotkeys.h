#pragma once

#include "platform/GlobalHotkeys.h"

#include <QAbstractNativeEventFilter>

#include <vector>

// Global hot keys through RegisterHotKey. The keys are registered for the thread that runs the
// event loop (no window of their own), so Windows posts WM_HOTKEY to that thread's queue, where
// Qt's event dispatcher hands it to the application's native event filters
// ("windows_dispatcher_MSG"). Windows matches
// the modifiers and ignores Caps Lock and Num Lock by itself; an auto-repeating key posts again.
class WindowsGlobalHotkeys : public GlobalHotkeys, public QAbstractNativeEventFilter
{
public:
    WindowsGlobalHotkeys();
    ~WindowsGlobalHotkeys() override;

    // Windows has nowhere to show the description.
    std::optional<QString> registerHotkey(QKeyCombination keys, const QString &description,
                                          std::function<void()> onPressed) override;
    void unregisterAll() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    struct Registration
    {
        int id = 0;
        std::function<void()> onPressed;
    };

    bool filtering = false;
    int nextId = 1; // an application's ids lie between 0x0000 and 0xBFFF
    std::vector<Registration> registrations;
};
