#pragma once

#include <QString>

// A start that finds this user's bridge already running: what it asks the running one over its
// command socket before it ends. A start by hand asks for the running bridge's window; the
// desktop's autostart only asks whether the running bridge has a window at all, since one
// running as a service (without a display) is what the user wants and needs no warning.
class SecondStart
{
public:
    enum class Outcome {
        EndQuietly,  // autostart beside a bridge without a window: no warning
        WindowShown, // the running bridge showed its window
        Windowless,  // the running bridge has no window to show
        Unanswered,  // nothing answered on the command socket, or autostart beside a windowed bridge
    };

    static Outcome reachRunningBridge(bool autostart, bool testMode, int timeoutMs = 3000);

    // The log line that tells what came of it; empty when there is nothing to add.
    static QString logLine(Outcome outcome);
};
