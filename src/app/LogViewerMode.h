#pragma once

// The log viewer process ("--logs"): steps aside when another viewer runs (asking it to come to
// the front), otherwise shows the live log until its window is closed. Returns the exit code, 0.
int runLogViewer(int &argc, char **argv);
