#pragma once

#include "common/Observable.h"

enum class ThemeMode { Dark, Light };

// The process-wide theme. Starts dark at every start; not stored between runs.
Observable<ThemeMode> &themeModeNotifier();
void toggleTheme();
