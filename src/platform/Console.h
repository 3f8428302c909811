#pragma once

#include <QString>

#include <optional>

// The terminal the command-line commands talk to.
namespace Console {

// Whether standard input is a terminal (someone types) rather than a pipe or a file.
bool stdinIsTerminal();

// Writes `prompt` to standard error, then reads one line from standard input without its line
// end. With `hidden` and a terminal, what is typed is not echoed. Nothing at the end of input.
std::optional<QString> readLine(const QString &prompt, bool hidden);

// One line of standard input as typed, without its line end; nothing at the end of input. The
// platforms' readLine() reads through this once echo is set as asked. The raw bytes are wiped
// once converted, since a password may pass through.
std::optional<QString> readStandardInputLine();

// Why this session has no graphical display to put a window on, or nothing when it has one
// (or when Qt was told explicitly which platform to use).
std::optional<QString> missingDisplay();

// Why this session has no system tray for the bridge's icon, or nothing when it has one. Looks
// where the bridge's tray icon looks, without showing anything.
std::optional<QString> missingTray();

} // namespace Console
