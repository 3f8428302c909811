#pragma once

#include <QKeyCombination>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// System-wide key combinations: they reach the bridge whichever program has the keyboard focus.
//
// A registered combination fires on key-down (an auto-repeating key fires again), with or
// without Caps Lock and Num Lock engaged. Callbacks run on the event loop. Only this process's
// own registrations are ever released.
class GlobalHotkeys
{
public:
    virtual ~GlobalHotkeys() = default;

    // Grabs `keys` for this process. Nothing on success; otherwise why it could not be had
    // (no display to grab on, another program holds the combination, an unsupported key, a
    // platform without global hot keys). A failed registration leaves nothing behind.
    virtual std::optional<QString> registerHotkey(QKeyCombination keys, std::function<void()> onPressed) = 0;
    // Releases every combination this process registered. Safe to call at any time.
    virtual void unregisterAll() = 0;

    static std::unique_ptr<GlobalHotkeys> createNative();
};

// For platforms where the bridge has no way to grab keys system-wide: every registration fails
// with `reason`.
class UnavailableGlobalHotkeys : public GlobalHotkeys
{
public:
    explicit UnavailableGlobalHotkeys(QString reason) : reason(std::move(reason)) {}
    std::optional<QString> registerHotkey(QKeyCombination, std::function<void()>) override { return reason; }
    void unregisterAll() override {}

private:
    QString reason;
};
