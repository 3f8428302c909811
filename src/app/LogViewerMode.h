#pragma once

// The log viewer process ("--logs"): steps aside when another viewer runs (asking it to come to
// the front), otherwise shows the live log until its window is closed or the process is asked to
// stop (SIGTERM, SIGINT), letting go of its lock either way. Returns the exit code: 0, or 1 when
// there is no display to show it on.
int runLogViewer(int &argc, char **argv);
