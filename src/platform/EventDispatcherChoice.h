#pragma once

#include <QtGlobal>

// The bridge runs on Qt's own event dispatcher rather than GLib's. Under GLib every socket notifier
// Qt turns on or off (several per Ask, on the service link and the device link) wakes the loop with
// a system call; Qt's dispatcher keeps that in the process, which about halves the CPU an Ask costs
// the bridge's thread. Nothing here needs the GLib loop: the bridge's dialogs are Qt's own (a GTK
// file dialog would, which is why the folder picker never asks for one).
//
// Call first thing in main(), before the application object exists. A QT_NO_GLIB the user set is
// left as it is.
inline void chooseEventDispatcher()
{
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
}
