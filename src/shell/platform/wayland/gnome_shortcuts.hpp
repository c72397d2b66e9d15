#pragma once
// GNOME runs custom keyboard shortcuts itself: without a shortcut portal, the two hotkeys can be added there
// as custom shortcuts running `lumetra action …`, through GSettings (the media-keys custom-keybindings list
// and one relocatable custom-keybinding at a path of our own for each action). The user's other custom
// shortcuts are read and written back as they were; only our own paths are ever added, changed or removed.
#include "core/base/result.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct _GSettingsBackend;

namespace lumetra::shell::wayland_backend {

// "CommandOrControl+Shift+C" as GNOME writes it ("<Control><Shift>c"); empty when it cannot be parsed.
std::string gnomeBinding(const std::string& accelerator);

class GnomeShortcuts {
public:
    using ActionAccelerators = std::vector<std::pair<std::string, std::string>>;

    // name(action) is the shortcut's name in GNOME's list. Without a keyfile, the user's settings; tests and
    // serve mode name a keyfile of their own, so they never touch them.
    explicit GnomeShortcuts(std::function<std::string(const std::string& action)> name,
                            const std::string& keyfile = {});
    ~GnomeShortcuts();
    GnomeShortcuts(const GnomeShortcuts&) = delete;
    GnomeShortcuts& operator=(const GnomeShortcuts&) = delete;

    // GNOME's shortcut schemas are installed.
    bool available() const { return available_; }
    // Our shortcuts are in GNOME's list.
    bool added() const;
    // Writes one shortcut per action running "COMMAND action ACTION" and puts them in the list.
    Result<void> add(const ActionAccelerators& accelerators, const std::string& command);
    // After a hotkey change: rewrites our shortcuts where they were added (nothing otherwise).
    Result<void> follow(const ActionAccelerators& accelerators, const std::string& command);
    // Takes our shortcuts out of the list and clears their keys.
    Result<void> remove();

private:
    std::function<std::string(const std::string&)> name_;
    _GSettingsBackend* backend_ = nullptr;
    bool available_ = false;
};

} // namespace lumetra::shell::wayland_backend
