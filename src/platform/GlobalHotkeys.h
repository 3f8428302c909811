#pragma once

#include <QKeyCombination>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// A combination the system did not grant, with its reason.
struct HotkeyRefusal
{
    QKeyCombination keys;
    QString reason;

    bool operator==(const HotkeyRefusal &) const = default;
};

// System-wide key combinations: they reach the bridge whichever program has the keyboard focus.
//
// A registered combination fires on key-down (an auto-repeating key fires again), with or
// without Caps Lock and Num Lock engaged. Callbacks run on the event loop. Only this process's
// own registrations are ever released.
class GlobalHotkeys
{
public:
    virtual ~GlobalHotkeys() = default;

    // Grabs `keys` for this process. `description` says what the keys do, for systems that show
    // it to the user (a desktop portal lists the application's shortcuts by it). Nothing when the
    // combination is granted, or requested from a system that answers later; otherwise why it
    // could not be had (no display to grab on, another program holds the combination, an
    // unsupported key). A failed registration leaves nothing behind.
    virtual std::optional<QString> registerHotkey(QKeyCombination keys, const QString &description,
                                                  std::function<void()> onPressed) = 0;
    // Releases every combination this process registered. Safe to call at any time; an answer
    // still due for an earlier request is dropped.
    virtual void unregisterAll() = 0;

    // Filled by the owner before registering. Where the system answers after registerHotkey has
    // returned, the combinations it did not grant are reported here, all of one answer together,
    // on the event loop. An empty slot drops them.
    std::function<void(const QList<HotkeyRefusal> &refusals)> onRefused;

    static std::unique_ptr<GlobalHotkeys> createNative();
};

// For platforms where the bridge has no way to grab keys system-wide: every registration fails
// with `reason`.
class UnavailableGlobalHotkeys : public GlobalHotkeys
{
public:
    explicit UnavailableGlobalHotkeys(QString reason) : reason(std::move(reason)) {}
    std::optional<QString> registerHotkey(QKeyCombination, const QString &, std::function<void()>) override
    {
        return reason;
    }
    void unregisterAll() override {}

private:
    QString reason;
};
