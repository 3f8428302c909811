#include "ui/Theme.h"

Observable<ThemeMode> &themeModeNotifier()
{
    static Observable<ThemeMode> mode(ThemeMode::Dark);
    return mode;
}

void toggleTheme()
{
    auto &mode = themeModeNotifier();
    mode.set(mode.value() == ThemeMode::Dark ? ThemeMode::Light : ThemeMode::Dark);
}
