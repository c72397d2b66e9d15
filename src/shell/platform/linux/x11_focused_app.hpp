#pragma once
// The focused X11 client: its WM_CLASS, found on a private Xlib connection, and the PRIMARY selection
// (what the user highlighted) through the clipboard backend.
#include "core/platform/platform.hpp"

namespace lumetra::shell::linux_backend {

class X11Clipboard;

class X11FocusedApp : public platform::FocusedApp {
public:
    explicit X11FocusedApp(const X11Clipboard& clipboard);
    ~X11FocusedApp() override;
    X11FocusedApp(const X11FocusedApp&) = delete;
    X11FocusedApp& operator=(const X11FocusedApp&) = delete;

    std::vector<std::string> windowClass() override;
    std::optional<std::string> highlightedText() override;

private:
    const X11Clipboard& clipboard_;
    void* display_ = nullptr; // Display*
};

} // namespace lumetra::shell::linux_backend
