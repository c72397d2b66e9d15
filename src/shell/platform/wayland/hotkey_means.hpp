#pragma once
// What Settings' hotkey rows tell the user about how the hotkeys reach Lumetra on this desktop: grabbed by
// the application itself (X11), or bound by the compositor to `lumetra action …`, with the configuration
// lines to add where the desktop has a configuration file.
#include "core/correction/hotkeys.hpp"
#include "core/ipc/registry.hpp"
#include "shell/platform/wayland/session.hpp"

#include <memory>
#include <string>

namespace lumetra::shell::wayland_backend {

// The command that runs the application: its name where the search path finds this very program, else its
// path.
std::string launcherCommand();

// {"means": "grab" | "compositor", "desktop": name, "commands": [...], "lines": [...]} for the current
// hotkeys.
nlohmann::json hotkeyMeans(const Session& session, const nlohmann::json& hotkeyState,
                           const std::string& command);

// The command `desktop.hotkeyMeans` for the main window, for the session the holder names.
void registerHotkeyMeansCommand(ipc::CommandRegistry& registry, std::shared_ptr<const Session> session,
                                correction::Hotkeys& hotkeys);
// Serve mode: `test.setDesktopSession` decides the session from the environment it is given.
void registerHotkeyMeansTestCommand(ipc::CommandRegistry& registry, std::shared_ptr<Session> session);

} // namespace lumetra::shell::wayland_backend
