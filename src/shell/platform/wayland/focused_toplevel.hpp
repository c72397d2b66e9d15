#pragma once
// The focused application on a Wayland desktop. Wayland names no focused window to other clients; wlroots
// desktops publish their toplevel windows with their application ids and states, so the activated one is
// known there (terminals are then recognised as on X11). Elsewhere the class is unknown. The highlighted text
// is the primary selection.
#include "core/platform/platform.hpp"

#include <map>
#include <string>
#include <vector>

struct zwlr_foreign_toplevel_handle_v1;

namespace lumetra::shell::wayland_backend {

class DataControlClipboard;
class WaylandConnection;

class FocusedToplevel : public platform::FocusedApp {
public:
    FocusedToplevel(WaylandConnection& connection, const DataControlClipboard& clipboard);
    ~FocusedToplevel() override;
    FocusedToplevel(const FocusedToplevel&) = delete;
    FocusedToplevel& operator=(const FocusedToplevel&) = delete;

    std::vector<std::string> windowClass() override;
    std::optional<std::string> highlightedText() override;

    // Protocol callbacks.
    void onToplevel(zwlr_foreign_toplevel_handle_v1* handle);
    void onAppId(zwlr_foreign_toplevel_handle_v1* handle, const char* appId);
    void onActivated(zwlr_foreign_toplevel_handle_v1* handle, bool activated);
    void onDone(zwlr_foreign_toplevel_handle_v1* handle);
    void onClosed(zwlr_foreign_toplevel_handle_v1* handle);

private:
    struct Window {
        std::string appId, pendingAppId;
        bool activated = false, pendingActivated = false;
    };

    WaylandConnection& connection_;
    const DataControlClipboard& clipboard_;
    std::map<zwlr_foreign_toplevel_handle_v1*, Window> windows_;
};

} // namespace lumetra::shell::wayland_backend
