#pragma once
// The platform parts that differ on a Wayland session, over one compositor connection: the clipboard (data
// control), the keystrokes (virtual keyboard), the focused application and the shortcuts (bound by the
// compositor). Accessibility, the key store and notifications are the same as on X11.
#include "core/platform/platform.hpp"
#include "shell/platform/wayland/compositor_shortcuts.hpp"
#include "shell/platform/wayland/data_control_clipboard.hpp"
#include "shell/platform/wayland/virtual_keyboard.hpp"
#include "shell/platform/wayland/wayland_connection.hpp"

namespace lumetra::shell::wayland_backend {

// The focused application. Wayland names no focused window to other clients, so its class is unknown; the
// highlighted text is the primary selection.
class WaylandFocusedApp : public platform::FocusedApp {
public:
    explicit WaylandFocusedApp(const DataControlClipboard& clipboard) : clipboard_(clipboard) {}
    std::vector<std::string> windowClass() override { return {}; }
    std::optional<std::string> highlightedText() override { return clipboard_.readPrimaryText(); }

private:
    const DataControlClipboard& clipboard_;
};

struct WaylandBackend {
    WaylandBackend(platform::Accessibility& accessibility, platform::Notifications& notifications,
                   VirtualKeyboard::Texts texts)
        : clipboard(connection),
          keyboard(connection, clipboard, accessibility, notifications, std::move(texts)),
          focusedApp(clipboard) {}

    WaylandConnection connection;
    DataControlClipboard clipboard;
    VirtualKeyboard keyboard;
    WaylandFocusedApp focusedApp;
    CompositorShortcuts shortcuts;
};

} // namespace lumetra::shell::wayland_backend
