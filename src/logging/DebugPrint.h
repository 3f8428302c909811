#pragma once

#include <QString>

// The bridge's one diagnostic call: one line, beginning with its bracketed tag
// ("[Socket] Login success"). It goes through Qt's message handler, so the log sink sees it
// once installed and the console always does. Never pass a password, key or login frame.
// Control characters in the text are escaped (escapeControls), so that a value from outside (a
// device id, a file name) cannot drive the terminal that shows the console or `tail -f` of the log.
void debugPrint(const QString &text);

// `text` with every control character other than tab and line feed written out as "\xHH" (its
// code in two upper-case hex digits: ESC becomes "\x1B", DEL "\x7F"). A carriage return right
// before a line feed belongs to the line break and is dropped. Text without such characters is
// returned as it is.
QString escapeControls(const QString &text);
