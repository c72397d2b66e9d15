#pragma once
// What Settings' hotkey rows tell the user about how the hotkeys reach Lumetra on this desktop: grabbed by
// the application itself (X11), delivered by the desktop's shortcut portal, or bound by the compositor to
// `lumetra action …`, with the configuration lines to add where the desktop has a configuration file and, on
// GNOME, GNOME's own custom shortcuts added for the user.
#include "core/hotkey/hotkeys.hpp"
#include "core/ipc/registry.hpp"
#include "shell/platform/wayland/gnome_shortcuts.hpp"
#include "shell/platform/wayland/portal_shortcuts.hpp"
#include "shell/platform/wayland/session.hpp"

#include <memory>
#include <string>

namespace lumetra::shell::wayland_backend {

// The command that runs the application: its name where the search path finds this very program, else its
// path (quoted for a shell where it needs it).
std::string launcherCommand();

// {"means": "grab" | "portal" | "compositor", "desktop": name, …}: for "portal" "bound" and the desktop's
// "triggers"; for "compositor" "commands", "lines", "portal" ("absent" | "refused") and on GNOME
// "gnome": {"added"} where its shortcut settings exist.
nlohmann::json hotkeyDelivery(const Session& session, const PortalStatus& portal, const GnomeShortcuts* gnome,
                              const nlohmann::json& hotkeyState, const std::string& command);

struct HotkeyDeliverySources {
    std::shared_ptr<const Session> session;
    std::function<PortalStatus()> portal;
    GnomeShortcuts* gnome = nullptr; // outlives the registry
};

// For the main window: `desktop.hotkeyMeans`, `desktop.addGnomeShortcuts`, `desktop.removeGnomeShortcuts`;
// GNOME's shortcuts follow a changed hotkey once added.
void registerHotkeyDeliveryCommands(ipc::CommandRegistry& registry, HotkeyDeliverySources sources,
                                    hotkey::Hotkeys& hotkeys);
// Serve mode: `test.setDesktopSession` decides the session from the environment it is given, and the portal's
// state from "portal" ("bound", "binding", "refused"; none when missing).
void registerHotkeyDeliveryTestCommand(ipc::CommandRegistry& registry, std::shared_ptr<Session> session,
                                       std::shared_ptr<PortalStatus> portal);

} // namespace lumetra::shell::wayland_backend
