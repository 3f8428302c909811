#pragma once

// The EDI progress popup process ("--edi-progress"): steps aside when another popup holds the
// popup's lock, otherwise shows the batch the bridge is sending until the popup ends. Returns the
// exit code: 0, or 1 when there is no display to show it on.
int runEdiProgressWindow(int &argc, char **argv);
