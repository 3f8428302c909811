#pragma once

#include <QObject>
#include <QString>

#include <functional>

// The operating system's requests to end the process (SIGTERM and SIGINT on Linux: systemd's
// stop, kill, Ctrl+C in a terminal), delivered as a call on the event loop instead of the
// default of dying on the spot, so that a bridge without a window can close its log first.
namespace StopRequests {

// From now on every such request calls `onStop` on the event loop with the request's name
// ("SIGTERM", "SIGINT"). The call stops when `context` is destroyed, and the requests end the
// process again as by default. False (nothing installed) when the OS facility cannot be set up
// or another context's call is installed.
bool install(QObject *context, std::function<void(const QString &request)> onStop);

} // namespace StopRequests
