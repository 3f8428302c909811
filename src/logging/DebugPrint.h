#pragma once

#include <QString>

// The bridge's one diagnostic call: one line, beginning with its bracketed tag
// ("[Socket] Login success"). It goes through Qt's message handler, so the log sink sees it
// once installed and the console always does. Never pass a password, key or login frame.
void debugPrint(const QString &text);
