#pragma once

// The EDI progress popup process ("--edi-progress"): steps aside when another popup runs,
// otherwise shows the batch the bridge is sending until the popup ends. Returns the exit code, 0.
int runEdiProgressWindow(int &argc, char **argv);
