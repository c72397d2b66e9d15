/*
 * Turns an accelerator text into modifier bits and an X keysym name. parseAccelerator splits the
 * text at its plus signs, takes each part before the last as a modifier and looks the last one up
 * as a key. Names match without regard to ASCII case, and each failure comes back as an Error that
 * quotes the text.
 */
#include "shell/platform/linux/accelerator.hpp"

#include "core/base/text.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

namespace lumetra::shell::linux_backend {

namespace {

std::vector<std::string> splitOnPlus(const std::string& text) {
    // "Control++" and "Control+Plus" both name the plus key: a '+' right after a separator is a key.
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        // For "Control++" the first '+' ends "Control" and the second finds current empty, so it
        // is kept as a character: the parts are "Control" and "+".
        if (c == '+' && !current.empty()) {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // Pushed even when empty: "Control+" gives "Control" and "", and parseAccelerator refuses the
    // empty part.
    parts.push_back(current);
    return parts;
}

const std::map<std::string, unsigned>& modifierNames() {
    static const std::map<std::string, unsigned> names{
        {"control", kModControl},
        {"ctrl", kModControl},
        {"commandorcontrol", kModControl},
        {"cmdorctrl", kModControl},
        {"commandorctrl", kModControl},
        {"cmdorcontrol", kModControl},
        {"shift", kModShift},
        {"alt", kModAlt},
        {"option", kModAlt},
        {"super", kModSuper},
        {"command", kModSuper},
        {"cmd", kModSuper},
        {"meta", kModSuper},
    };
    return names;
}

const std::map<std::string, std::string>& keyNames() {
    static const std::map<std::string, std::string> names{
        {"escape", "Escape"},
        {"esc", "Escape"},
        {"space", "space"},
        {"enter", "Return"},
        {"return", "Return"},
        {"tab", "Tab"},
        {"backspace", "BackSpace"},
        {"delete", "Delete"},
        {"del", "Delete"},
        {"insert", "Insert"},
        {"home", "Home"},
        {"end", "End"},
        {"pageup", "Prior"},
        {"pagedown", "Next"},
        {"up", "Up"},
        {"down", "Down"},
        {"left", "Left"},
        {"right", "Right"},
        {"plus", "plus"},
        {"-", "minus"},
        {"=", "equal"},
        {",", "comma"},
        {".", "period"},
        {"/", "slash"},
        {";", "semicolon"},
        {"'", "apostrophe"},
        {"[", "bracketleft"},
        {"]", "bracketright"},
        {"\\", "backslash"},
        {"`", "grave"},
        {"+", "plus"},
        {"printscreen", "Print"},
    };
    return names;
}

std::optional<std::string> keysymFor(const std::string& key) {
    const std::string k = asciiLower(key);
    // A letter or digit is its own keysym name, in lower case: "C" gives "c".
    if (k.size() == 1 && std::isalnum(static_cast<unsigned char>(k[0])))
        return k;
    if (auto it = keyNames().find(k); it != keyNames().end())
        return it->second;
    // The length limit leaves stoi one or two digits, so it cannot overflow. "F05" becomes "F5",
    // while "F0" and "F25" fall through to unknown.
    if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f' && std::all_of(k.begin() + 1, k.end(), ::isdigit)) {
        const int n = std::stoi(k.substr(1));
        if (n >= 1 && n <= 24)
            return "F" + std::to_string(n);
    }
    return std::nullopt;
}

} // namespace

Result<Accelerator> parseAccelerator(const std::string& text) {
    const auto invalid = [&](const std::string& why) {
        return Error{"invalid accelerator \"" + text + "\": " + why};
    };
    if (text.empty())
        return invalid("it is empty");
    Accelerator result;
    const auto parts = splitOnPlus(text);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        const bool last = i + 1 == parts.size();
        if (part.empty())
            return invalid("empty part");
        // A modifier name in last place is treated as a key, so "Control+Shift" fails with unknown
        // key "Shift".
        if (auto it = modifierNames().find(asciiLower(part)); it != modifierNames().end() && !last) {
            // Aliases share a bit, so "Ctrl+Control+C" counts as a repeat too.
            if (result.modifiers & it->second)
                return invalid("modifier " + part + " given twice");
            result.modifiers |= it->second;
            continue;
        }
        if (!last)
            return invalid("\"" + part + "\" is not a modifier");
        auto keysym = keysymFor(part);
        if (!keysym)
            return invalid("unknown key \"" + part + "\"");
        // Only the last part gets here. "Control+Shift+C" ends with modifiers 1 | 2 = 3 and keysym
        // "c".
        result.keysym = *keysym;
    }
    return result;
}

} // namespace lumetra::shell::linux_backend
