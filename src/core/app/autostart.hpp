#pragma once
// "Start at login": the desktop's autostart entry (an XDG desktop file in the user's autostart folder) that
// starts the launcher when the user logs in. The entry is the state: switching on writes it, off removes it.
#include "core/base/result.hpp"
#include "core/ipc/registry.hpp"

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace lumetra::app {

inline constexpr const char* kAutostartFileName = "dev.lumetra.app.desktop";

// The entry's text for this launcher, or an error when the path cannot be written into an Exec line.
Result<std::string> autostartEntry(const std::string& launcher);

struct AutostartDeps {
    std::string folder;   // ~/.config/autostart (XDG_CONFIG_HOME honoured), or one under --data-dir
    std::string launcher; // what the entry starts
    // GNOME shows no tray icon without an extension: Settings says so next to the switch.
    std::function<bool()> trayNeedsExtension;
    std::function<void(const nlohmann::json&)> publish;
};

class Autostart {
public:
    explicit Autostart(AutostartDeps deps);

    std::string entryPath() const;
    // The entry exists and the desktop has not been told to skip it (Hidden, or GNOME's own switch off).
    bool enabled() const;
    Result<void> setEnabled(bool on);
    nlohmann::json snapshot() const; // {enabled, trayNeedsExtension}

private:
    AutostartDeps deps_;
};

// autostart.getState, autostart.setEnabled {enabled} (main window).
void registerAutostartCommands(ipc::CommandRegistry& registry, Autostart& autostart);

} // namespace lumetra::app
