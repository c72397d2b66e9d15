/*
 * Decides from a window's class names whether it is a terminal and whether Control+Shift+C may
 * copy there. Both answers rest on one name comparison, which accepts a listed name as a whole,
 * before a hyphen or after a dot. The caller's extra names count for the first question but not
 * for the second.
 */
#include "core/hotkey/terminal_apps.hpp"

#include "core/base/text.hpp"

namespace lumetra::hotkey {

namespace {

bool matches(const std::string& className, const std::string& wanted) {
    const std::string name = asciiLower(className);
    const std::string term = asciiLower(wanted);
    // An empty entry would otherwise match names ending in a dot, and a longer term would make the
    // subtraction below wrap.
    if (term.empty() || name.size() < term.size())
        return false;
    if (name == term)
        return true;
    // Same length but different text: going on would make tail 0 and read before the start of the
    // name.
    if (name.size() == term.size())
        return false;
    // For gnome-terminal-server and the 14-character gnome-terminal, name[14] is the hyphen. A
    // name like "stx" does not match "st".
    if (name.compare(0, term.size(), term) == 0 && name[term.size()] == '-')
        return true;
    // For org.wezfurlong.wezterm (22 characters) and wezterm (7), tail is 15 and name[14] is the
    // dot.
    const std::size_t tail = name.size() - term.size();
    return name[tail - 1] == '.' && name.compare(tail, term.size(), term) == 0;
}

} // namespace

const std::vector<std::string>& knownTerminalApps() {
    // X11 window classes and Wayland application ids.
    static const std::vector<std::string> names{
        "xterm",
        "uxterm",
        "gnome-terminal",
        "konsole",
        "xfce4-terminal",
        "tilix",
        "terminator",
        "alacritty",
        "kitty",
        "wezterm",
        "foot",
        "urxvt",
        "st",
        "footclient",
        "org.gnome.Terminal",
        "org.gnome.Console",
        "kgx",
        "org.gnome.Ptyxis",
    };
    return names;
}

bool copiesWithControlShiftC(const std::vector<std::string>& windowClass) {
    // Known terminals that pass the key on to the program.
    static const std::vector<std::string> passKeyOn{"xterm", "uxterm", "urxvt"};
    const auto anyMatch = [&](const std::vector<std::string>& names) {
        for (const auto& className : windowClass)
            for (const auto& name : names)
                if (matches(className, name))
                    return true;
        return false;
    };
    // One class name on the pass-on list is enough to refuse, even when another name of the window
    // matches a different terminal.
    return anyMatch(knownTerminalApps()) && !anyMatch(passKeyOn);
}

bool isTerminalApp(const std::vector<std::string>& windowClass, const std::vector<std::string>& extra) {
    for (const auto& className : windowClass) {
        for (const auto* list : {&knownTerminalApps(), &extra}) {
            for (const auto& name : *list)
                if (matches(className, name))
                    return true;
        }
    }
    return false;
}

} // namespace lumetra::hotkey
