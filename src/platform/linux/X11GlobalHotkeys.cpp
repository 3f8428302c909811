#include "platform/linux/X11GlobalHotkeys.h"

#include <QList>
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

// Xlib's I/O error handler is process-wide and by default ends the process. For our own
// connection it returns instead, so that Xlib goes on to the connection's exit handler
// (_onConnectionLost); every other connection keeps the handler it had.
XIOErrorHandler previousIoHandler = nullptr;

// Never destroyed: a connection may be closed by an object that outlives static destruction.
QList<Display *> &ownDisplays()
{
    static auto *displays = new QList<Display *>;
    return *displays;
}

int onIoError(Display *display)
{
    if (ownDisplays().contains(display))
        return 0;
    return previousIoHandler ? previousIoHandler(display) : 0;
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
    // Closing the connection also ends its grabs; Xlib skips the server on a lost connection.
    if (display) {
        XCloseDisplay(display);
        ownDisplays().removeAll(display);
    }
}

void X11GlobalHotkeys::_onConnectionLost(Display *, void *self)
{
    auto *hotkeys = static_cast<X11GlobalHotkeys *>(self);
    hotkeys->lost = true;
    if (hotkeys->notifier)
        hotkeys->notifier->setEnabled(false);
}

std::optional<QString> X11GlobalHotkeys::_openDisplay()
{
    if (lost)
        return QStringLiteral("the connection to the X11 display was lost");
    if (display)
        return std::nullopt;
    const QByteArray name = qgetenv("DISPLAY");
    if (name.isEmpty())
        return QStringLiteral("no X11 display (DISPLAY is not set)");
    display = XOpenDisplay(name.constData());
    if (!display)
        return QStringLiteral("cannot open the X11 display \"%1\"").arg(QString::fromLocal8Bit(name));
    ownDisplays().append(display);
    XIOErrorHandler current = XSetIOErrorHandler(&onIoError);
    if (current != &onIoError)
        previousIoHandler = current;
    XSetIOErrorExitHandler(display, &X11GlobalHotkeys::_onConnectionLost, this);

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

std::optional<QString> X11GlobalHotkeys::registerHotkey(QKeyCombination keys, const QString &,
                                                        std::function<void()> onPressed)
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
    if (lost)
        return QStringLiteral("the connection to the X11 display was lost");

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
    if (!display || lost) {
        grabs.clear();
        return;
    }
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
    while (!lost && XPending(display) > 0) {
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
