/*
 * Keeps the registered accelerators and writes the configuration lines with which a compositor
 * binds them to a command. registerShortcut binds keys through sway only when it gets a handler
 * and sway is available; otherwise it just records the accelerator, and unregisterShortcut undoes
 * both. bindingLines uses none of that state: it parses each accelerator and formats it for the
 * given desktop.
 */
#include "shell/platform/wayland/compositor_shortcuts.hpp"

#include "shell/platform/linux/accelerator.hpp"

#include <utility>

namespace lumetra::shell::wayland_backend {

namespace {

using linux_backend::Accelerator;

// sway and i3 spell the modifiers as XKB modifier names; the key is its keysym name.
std::string swayKeys(const Accelerator& keys) {
    // The modifiers come in this fixed order, whatever the accelerator's own order: Control and
    // Shift with keysym c give "Ctrl+Shift+c".
    std::string combo;
    for (auto [bit, name] : {std::pair{linux_backend::kModControl, "Ctrl"},
                             {linux_backend::kModShift, "Shift"},
                             {linux_backend::kModAlt, "Mod1"},
                             {linux_backend::kModSuper, "Mod4"}})
        if (keys.modifiers & bit)
            combo += std::string(name) + "+";
    return combo + keys.keysym;
}

std::string swayLine(const Accelerator& keys, const std::string& exec) {
    return "bindsym " + swayKeys(keys) + " exec " + exec;
}

// Spaces separate the modifiers and commas the fields: Control and Shift with c give "bind = CTRL
// SHIFT, c, exec, ...". Without modifiers the field stays empty but its comma remains.
std::string hyprlandLine(const Accelerator& keys, const std::string& exec) {
    std::string mods;
    for (auto [bit, name] : {std::pair{linux_backend::kModControl, "CTRL"},
                             {linux_backend::kModShift, "SHIFT"},
                             {linux_backend::kModAlt, "ALT"},
                             {linux_backend::kModSuper, "SUPER"}})
        if (keys.modifiers & bit)
            mods += (mods.empty() ? "" : " ") + std::string(name);
    return "bind = " + mods + ", " + keys.keysym + ", exec, " + exec;
}

} // namespace

Result<void> CompositorShortcuts::registerShortcut(const std::string& accelerator,
                                                   std::function<void(bool)> handler) {
    // Only a key with a handler of its own (not an action's) is bound here, and only for a while.
    if (handler && sway_.available()) {
        // Parsing and binding come before any bookkeeping, so a failure returns its error with
        // nothing recorded. Without a handler the accelerator is stored unparsed.
        const auto parsed = linux_backend::parseAccelerator(accelerator);
        if (!parsed)
            return Error{parsed.error()};
        const std::string keys = swayKeys(parsed.value());
        // The binding reports a press only: it is delivered as a press and its release.
        if (auto bound = sway_.bind(keys,
                                    [handler] {
                                        handler(true);
                                        handler(false);
                                    });
            !bound)
            return bound;
        // Unbinding needs the same spelling that was bound, so it is kept under the accelerator.
        swayBound_[accelerator] = keys;
    }
    accelerators_.insert(accelerator);
    return {};
}

void CompositorShortcuts::unregisterShortcut(const std::string& accelerator) {
    accelerators_.erase(accelerator);
    // Accelerators that were only recorded have no entry here, and unknown ones are ignored.
    if (const auto bound = swayBound_.find(accelerator); bound != swayBound_.end()) {
        sway_.unbind(bound->second);
        swayBound_.erase(bound);
    }
}

bool CompositorShortcuts::isRegistered(const std::string& accelerator) const {
    return accelerators_.count(accelerator) > 0;
}

std::vector<std::string>
bindingLines(Desktop desktop, const std::string& command,
             const std::vector<std::pair<std::string, std::string>>& actionAccelerators) {
    std::vector<std::string> lines;
    for (const auto& [action, accelerator] : actionAccelerators) {
        const auto parsed = linux_backend::parseAccelerator(accelerator);
        // An accelerator that does not parse gets no line, so the result can be shorter than the
        // input.
        if (!parsed)
            continue;
        const Accelerator& keys = parsed.value();
        // With command "lumetra" and action "correct" this is "lumetra action correct".
        const std::string exec = command + " action " + action;
        switch (desktop) {
        case Desktop::Sway:
        case Desktop::I3:
            lines.push_back(swayLine(keys, exec));
            break;
        case Desktop::Hyprland:
            lines.push_back(hyprlandLine(keys, exec));
            break;
        case Desktop::Gnome:
        case Desktop::Kde:
        case Desktop::Other:
            break;
        }
    }
    return lines;
}

} // namespace lumetra::shell::wayland_backend
