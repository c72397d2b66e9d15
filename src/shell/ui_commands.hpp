#pragma once
// What the main window's page needs from the shell beyond the stores: bringing the main window
// forward, and showing it by itself when the application has no profile (the first run), since a
// hidden window has no page that could ask.
#include "core/ipc/event_bus.hpp"
#include "core/ipc/registry.hpp"
#include "core/platform/platform.hpp"

#include <nlohmann/json.hpp>
#include <optional>

namespace lumetra::shell {

// Whether a profiles snapshot moves the main view into onboarding: the store is ready with no
// profile, and the previous snapshot (if any) was not already that.
bool entersOnboarding(const std::optional<nlohmann::json>& previous, const nlohmann::json& snapshot);

// Registers `app.showMainWindow` (main window: show and focus it) and follows `state:profiles`,
// showing and focusing the main window whenever the view enters onboarding. Call it before the
// core loads the profiles so the first snapshot is seen.
void registerUiCommands(ipc::CommandRegistry& registry, ipc::EventBus& bus, platform::Windows& windows);

} // namespace lumetra::shell
