#pragma once
// Global shortcuts on a Wayland desktop without a shortcut portal: a client cannot grab keys there, so the
// compositor binds the keys to `lumetra action correct|lookup`, which reaches the running instance. The
// accelerators are only kept (Settings shows the binding lines for them); nothing is grabbed, and the popup's
// global Escape is skipped (the popup's own Escape and close button still work). On sway a key registered
// with a handler (Escape while a slow model works) is bound through its IPC socket until unregistered.
#include "core/platform/platform.hpp"
#include "shell/platform/wayland/session.hpp"
#include "shell/platform/wayland/sway_key_binding.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace lumetra::shell::wayland_backend {

class CompositorShortcuts : public platform::Shortcuts {
public:
    // swaySocket: sway's IPC socket (SWAYSOCK), empty elsewhere.
    explicit CompositorShortcuts(QString swaySocket = {}) : sway_(std::move(swaySocket)) {}

    Result<void> registerShortcut(const std::string& accelerator,
                                  std::function<void(bool pressed)> handler) override;
    // The actions are bound by the user's compositor configuration and arrive as `lumetra action …`: only
    // their accelerators are kept, never bound here.
    Result<void> registerActionShortcut(const std::string&, const std::string& accelerator,
                                        std::function<void(bool)>) override {
        return registerShortcut(accelerator, nullptr);
    }
    void unregisterShortcut(const std::string& accelerator) override;
    bool isRegistered(const std::string& accelerator) const override;
    bool grabsKeys() const override { return false; }
    bool bindsKeysForAWhile() const override { return sway_.available(); }

private:
    std::set<std::string> accelerators_;
    SwayKeyBinding sway_;
    std::map<std::string, std::string> swayBound_; // accelerator → sway's spelling of its keys
};

// The configuration lines that bind an accelerator ("CommandOrControl+Shift+C") to "COMMAND action ACTION" on
// this desktop; empty where the desktop has no such configuration file (GNOME, KDE: their settings dialogs).
std::vector<std::string>
bindingLines(Desktop desktop, const std::string& command,
             const std::vector<std::pair<std::string, std::string>>& actionAccelerators);

} // namespace lumetra::shell::wayland_backend
