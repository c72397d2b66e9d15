#pragma once
// The two global hotkeys (correction and look-up) from the settings, changed from the Settings screen, and
// the global Escape that hides the popup while it is shown.
#include "core/app/i18n.hpp"
#include "core/app/settings_store.hpp"
#include "core/base/result.hpp"
#include "core/ipc/event_bus.hpp"
#include "core/ipc/registry.hpp"
#include "core/platform/platform.hpp"

#include <QObject>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lumetra::hotkey {

enum class HotkeyKind { Correct, Lookup };
std::optional<HotkeyKind> hotkeyKindFromName(const std::string& name); // "correct", "lookup"

inline constexpr const char* kEscapeAccelerator = "Escape";

class Hotkeys {
public:
    struct Actions {
        std::function<void()> correct; // on the correction hotkey's release
        std::function<void()> lookup;  // on the look-up hotkey's release
        // On either hotkey's press: what the flow will need and can get ready before the release.
        std::function<void()> pressed;
    };

    Hotkeys(platform::Shortcuts& shortcuts, app::SettingsStore& settings, app::Translator& translator,
            ipc::EventBus& bus, platform::PopupPanel* popup, Actions actions);
    ~Hotkeys();
    Hotkeys(const Hotkeys&) = delete;
    Hotkeys& operator=(const Hotkeys&) = delete;

    // Registers both hotkeys from the settings and follows popup-shown / popup-hidden for Escape.
    // A hotkey that cannot be registered is logged; the rest still works.
    void start();

    // {"correct": accel, "lookup": accel, "inactive": {kind: why}}: the configured accelerators, and those
    // that could not be registered at start-up (another application holds them) until they are registered.
    // Published as `state:hotkeys` after start() and after every change, whichever window asked for it.
    nlohmann::json state() const;
    // Registers the new accelerator first; when that fails nothing is written and the old one stays.
    // Then stores it and releases the old one.
    Result<void> set(HotkeyKind kind, const std::string& accelerator);
    Result<void> reset(HotkeyKind kind);
    // While the Settings screen captures a new accelerator the old one is released, and taken again on
    // cancel.
    void suspend(HotkeyKind kind);
    Result<void> resume(HotkeyKind kind);
    bool isRegistered(HotkeyKind kind) const { return slot(kind).registered; }
    // While a hotkey flow waits for a slow model (one on this computer), Escape stops it, where the desktop
    // lets the application grab keys or bind them for a while; released when the work ends.
    void grabEscapeToStop(std::function<void()> stop);
    void releaseEscapeToStop();
    // Called after a hotkey was changed to other keys (for bindings kept outside the application).
    void onChanged(std::function<void()> listener) { changed_ = std::move(listener); }

private:
    struct Slot {
        std::string accelerator;
        bool registered = false;
        std::string failure; // why registering failed, until it succeeds
    };
    Slot& slot(HotkeyKind kind) { return kind == HotkeyKind::Correct ? correct_ : lookup_; }
    const Slot& slot(HotkeyKind kind) const { return kind == HotkeyKind::Correct ? correct_ : lookup_; }
    std::function<void(bool)> handlerFor(HotkeyKind kind);
    Result<void> change(HotkeyKind kind, const std::string& accelerator);
    void publish();
    void onPopupShown();
    void onPopupHidden();

    platform::Shortcuts& shortcuts_;
    app::SettingsStore& settings_;
    app::Translator& translator_;
    ipc::EventBus& bus_;
    platform::PopupPanel* popup_;
    Actions actions_;
    std::function<void()> changed_;
    Slot correct_, lookup_;
    std::vector<int> listeners_;
    bool escapeStops_ = false; // Escape is held for stopping, not for the popup
    QObject context_;          // deferred Escape handling dies with this object
};

// hotkeys.getState, hotkeys.set, hotkeys.reset, hotkeys.suspend, hotkeys.resume (main window).
void registerHotkeyCommands(ipc::CommandRegistry& registry, Hotkeys& hotkeys);

} // namespace lumetra::hotkey
