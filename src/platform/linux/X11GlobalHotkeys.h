#pragma once

#include "platform/GlobalHotkeys.h"

#include <QObject>

#include <vector>

class QSocketNotifier;
typedef struct _XDisplay Display;

// Global hot keys through passive key grabs on the X11 root window. The bridge keeps its own
// connection to the display (the one in DISPLAY), opened on the first registration, so grabs
// work whichever Qt platform plugin draws the windows. When the X server goes away the keys are
// gone and the bridge runs on (Xlib would otherwise end the process). Each combination is grabbed four times:
// plain, with Caps Lock, with Num Lock and with both, because X11 matches modifiers exactly.
class X11GlobalHotkeys : public QObject, public GlobalHotkeys
{
    Q_OBJECT
public:
    X11GlobalHotkeys();
    ~X11GlobalHotkeys() override;

    // X11 has nowhere to show the description.
    std::optional<QString> registerHotkey(QKeyCombination keys, const QString &description,
                                          std::function<void()> onPressed) override;
    void unregisterAll() override;

private:
    struct Grab
    {
        int keycode = 0;
        unsigned modifiers = 0;
        std::function<void()> onPressed;
    };

    std::optional<QString> _openDisplay();
    // The modifier combinations that must be grabbed for `modifiers` to fire with any lock state.
    std::vector<unsigned> _lockVariants(unsigned modifiers) const;
    void _ungrab(const Grab &grab);
    // Handles every event Xlib has read or can read without blocking.
    void _drainEvents();

    // The server went away (Xlib called the connection lost): no further requests on it.
    static void _onConnectionLost(Display *display, void *self);

    Display *display = nullptr;
    bool lost = false;
    QSocketNotifier *notifier = nullptr;
    unsigned numLockMask = 0;
    std::vector<Grab> grabs;
};
