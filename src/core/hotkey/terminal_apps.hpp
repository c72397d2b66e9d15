#pragma once
// Terminal emulators, recognised by their window class. In them Control+C interrupts the running program and
// a paste types into the shell, so the hotkey flows never send either keystroke there.
#include <string>
#include <vector>

namespace lumetra::hotkey {

// The names of the terminal emulators known without any setting.
const std::vector<std::string>& knownTerminalApps();

// True when one of the window's class names is a known terminal or one of extra (the user's additions).
// Names compare without case; "name-suffix" (gnome-terminal-server, st-256color) and "vendor.name"
// (org.wezfurlong.wezterm) count as name.
bool isTerminalApp(const std::vector<std::string>& windowClass, const std::vector<std::string>& extra);

// True for the known terminals whose Control+Shift+C copies the selection. Elsewhere it is not harmless:
// xterm sends it to the program as Control+C, urxvt starts a code-point entry, and nothing is known of the
// user's additions.
bool copiesWithControlShiftC(const std::vector<std::string>& windowClass);

} // namespace lumetra::hotkey
