/*
 * Brings windows forward when a page asks, and shows the main window unasked once the profiles are
 * ready but empty. The bus listener compares each snapshot with the one before, so only the change
 * into that state acts.
 */
#include "shell/ui_commands.hpp"

#include "core/base/log.hpp"

#include <memory>

namespace lumetra::shell {

namespace {
bool isOnboarding(const nlohmann::json& snapshot) {
    if (!snapshot.is_object())
        return false;
    // Presence and type are checked before each read, so a malformed snapshot gives false instead
    // of throwing.
    const auto ready = snapshot.find("ready");
    const auto profiles = snapshot.find("profiles");
    return ready != snapshot.end() && ready->is_boolean() && ready->get<bool>() &&
           profiles != snapshot.end() && profiles->is_array() && profiles->empty();
}

void bringForward(platform::Windows& windows, platform::WindowLabel label = platform::WindowLabel::Main) {
    windows.show(label);
    windows.focus(label);
}
} // namespace

bool entersOnboarding(const std::optional<nlohmann::json>& previous, const nlohmann::json& snapshot) {
    // A ready, empty first snapshot gives true, the same again false; adding a profile and
    // removing it gives true once more.
    return isOnboarding(snapshot) && !(previous && isOnboarding(*previous));
}

void registerUiCommands(ipc::CommandRegistry& registry, ipc::EventBus& bus, platform::Windows& windows) {
    registry.addSync("app.showMainWindow", ipc::kMainOnly, [&windows](const ipc::Args&) -> ipc::Json {
        bringForward(windows);
        return nullptr;
    });
    // Settings' way to the logs, besides the tray's status line.
    registry.addSync("app.showLogsWindow", ipc::kMainOnly, [&windows](const ipc::Args&) -> ipc::Json {
        bringForward(windows, platform::WindowLabel::Logs);
        return nullptr;
    });
    // Shared ownership keeps the last snapshot alive after this function returns, for as long as
    // the listener exists.
    auto previous = std::make_shared<std::optional<nlohmann::json>>();
    bus.listen("state:profiles", [&windows, previous](const nlohmann::json& snapshot) {
        if (entersOnboarding(*previous, snapshot)) {
            Logger("app").info("no language profile yet: showing the main window");
            bringForward(windows);
        }
        *previous = snapshot;
    });
}

} // namespace lumetra::shell
