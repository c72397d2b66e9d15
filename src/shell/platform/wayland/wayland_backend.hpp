#pragma once
// The platform parts that differ on a Wayland session, over one compositor connection: the clipboard (data
// control), the keystrokes (virtual keyboard), the focused application (the toplevel list) and the shortcuts
// (through the desktop's shortcut portal, else bound by the compositor; on sway Escape is bound for a while
// to stop a slow model). Accessibility, the key store and notifications are the same as on X11.
#include "core/platform/platform.hpp"
#include "shell/platform/wayland/compositor_shortcuts.hpp"
#include "shell/platform/wayland/data_control_clipboard.hpp"
#include "shell/platform/wayland/focused_toplevel.hpp"
#include "shell/platform/wayland/portal_shortcuts.hpp"
#include "shell/platform/wayland/virtual_keyboard.hpp"
#include "shell/platform/wayland/wayland_connection.hpp"

#include <QProcessEnvironment>

namespace lumetra::shell::wayland_backend {

struct WaylandBackend {
    WaylandBackend(platform::Notifications& notifications, VirtualKeyboard::Texts texts,
                   std::function<std::string(const std::string&)> describeAction)
        : clipboard(connection), keyboard(connection, notifications, std::move(texts)),
          focusedApp(connection, clipboard),
          shortcuts(QDBusConnection::sessionBus(), std::move(describeAction),
                    QProcessEnvironment::systemEnvironment().value(QStringLiteral("SWAYSOCK"))) {}

    WaylandConnection connection;
    DataControlClipboard clipboard;
    VirtualKeyboard keyboard;
    FocusedToplevel focusedApp;
    PortalShortcuts shortcuts;
};

} // namespace lumetra::shell::wayland_backend
