#include "platform/linux/X11GlobalHotkeys.h"

#include <QSocketNotifier>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

// Xlib reports a refused grab (another client holds the combination) asynchronously, through
// the process-wide error handler. It is swapped in only around our own grab requests.
int grabErrorCode = 0;

int recordGrabError(Display *, XErrorEvent *event)
{
    if (!grabErrorCode)
        grabErrorCode = event->error_code;
    return 0;
}

KeySym keysymFor(Qt::Key key)
{
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XK_F1 + (key - Qt::Key_F1);
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return XK_a + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return XK_0 + (key - Qt::Key_0);
    return NoSymbol;
}

unsigned x11Modifiers(Qt::KeyboardModifiers modifiers)
{
    unsigned mask = 0;
    if (modifiers & Qt::ControlModifier)
        mask |= ControlMask;
    if (modifiers & Qt::ShiftModifier)
        mask |= ShiftMask;
    if (modifiers & Qt::AltModifier)
        mask |= Mod1Mask;
    if (modifiers & Qt::MetaModifier)
        mask |= Mod4Mask;
    return mask;
}

constexpr unsigned relevantModifiers = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

} // namespace

X11GlobalHotkeys::X11GlobalHotkeys() = default;

X11GlobalHotkeys::~X11GlobalHotkeys()
{
    unregisterAll();
    delete notifier;
    if (display)
        XCloseDisplay(display);
}

std::optional<QString> X11GlobalHotkeys::_openDisplay()
{
    if (display)
        return std::nullopt;
    const QByteArray name = qgetenv("DISPLAY");
    if (name.isEmpty())
        return QStringLiteral("no X11 display (DISPLAY is not set)");
    display = XOpenDisplay(name.constData());
    if (!display)
        return QStringLiteral("cannot open the X11 display \"%1\"").arg(QString::fromLocal8Bit(name));

    // Num Lock sits on whichever ModN the keyboard map puts it.
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    if (XModifierKeymap *map = XGetModifierMapping(display)) {
        for (int mod = 0; mod < 8 && numLock; ++mod) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                if (map->modifiermap[mod * map->max_keypermod + k] == numLock)
                    numLockMask = 1u << mod;
            }
        }
        XFreeModifiermap(map);
    }

    notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read);
    connect(notifier, &QSocketNotifier::activated, this, &X11GlobalHotkeys::_drainEvents);
    return std::nullopt;
}

std::vector<unsigned> X11GlobalHotkeys::_lockVariants(unsigned modifiers) const
{
    std::vector<unsigned> variants{modifiers, modifiers | LockMask};
    if (numLockMask) {
        variants.push_back(modifiers | numLockMask);
        variants.push_back(modifiers | numLockMask | LockMask);
    }
    return variants;
}

std::optional<QString> X11GlobalHotkeys::registerHotkey(QKeyCombination keys, std::function<void()> onPressed)
{
    if (auto error = _openDisplay())
        return error;
    const KeySym keysym = keysymFor(keys.key());
    const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
    if (!keycode)
        return QStringLiteral("the key has no place on this keyboard");

    Grab grab{keycode, x11Modifiers(keys.keyboardModifiers()), std::move(onPressed)};
    const Window root = DefaultRootWindow(display);

    XSync(display, False);
    grabErrorCode = 0;
    XErrorHandler previous = XSetErrorHandler(&recordGrabError);
    for (unsigned variant : _lockVariants(grab.modifiers))
        XGrabKey(display, keycode, variant, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    XSetErrorHandler(previous);
    const int error = grabErrorCode;
    grabErrorCode = 0;

    if (error) {
        _ungrab(grab);
        XFlush(display);
        if (error == BadAccess)
            return QStringLiteral("another program holds the combination");
        return QStringLiteral("the X server refused the grab (error %1)").arg(error);
    }
    grabs.push_back(std::move(grab));
    // XSync may have read key events into Xlib's queue, where the socket notifier cannot see them.
    QTimer::singleShot(0, this, &X11GlobalHotkeys::_drainEvents);
    return std::nullopt;
}

void X11GlobalHotkeys::_ungrab(const Grab &grab)
{
    const Window root = DefaultRootWindow(display);
    for (unsigned variant : _lockVariants(grab.modifiers))
        XUngrabKey(display, grab.keycode, variant, root);
}

void X11GlobalHotkeys::unregisterAll()
{
    if (!display)
        return;
    // Ungrabbing what another client holds would be refused; ignore such errors.
    XErrorHandler previous = XSetErrorHandler(&recordGrabError);
    for (const Grab &grab : grabs)
        _ungrab(grab);
    XSync(display, False);
    XSetErrorHandler(previous);
    grabErrorCode = 0;
    grabs.clear();
}

void X11GlobalHotkeys::_drainEvents()
{
    if (!display)
        return;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != KeyPress)
            continue;
        const unsigned state = event.xkey.state & relevantModifiers;
        for (const Grab &grab : grabs) {
            if (grab.keycode == int(event.xkey.keycode) && grab.modifiers == state) {
                // The callback may register or unregister keys, so run a copy.
                auto callback = grab.onPressed;
                if (callback)
                    callback();
                break;
            }
        }
    }
}
