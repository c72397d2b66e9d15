#pragma once
// Control+C / Control+V into the focused Wayland client through the compositor's virtual-keyboard protocol,
// with a keymap of our own so the keys mean the same whatever layout the user types with. Where the
// compositor offers no virtual keyboard, the copy says so to the user and the paste replaces the selection
// through accessibility, or tells the user that the correction could not be pasted.
#include "core/platform/platform.hpp"

#include <functional>
#include <string>

struct zwp_virtual_keyboard_v1;

namespace lumetra::shell::wayland_backend {

class DataControlClipboard;
class WaylandConnection;

class VirtualKeyboard : public platform::Keyboard {
public:
    // What the user is told, in the interface language, where a keystroke is impossible.
    struct Texts {
        std::function<std::string()> noSelectionAccess;
        std::function<std::string()> notPasted;
    };
    VirtualKeyboard(WaylandConnection& connection, const DataControlClipboard& clipboard,
                    platform::Accessibility& accessibility, platform::Notifications& notifications,
                    Texts texts);
    ~VirtualKeyboard() override;
    VirtualKeyboard(const VirtualKeyboard&) = delete;
    VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

    bool available() const { return keyboard_ != nullptr; }

    // Waits 200 ms (the hotkey's keys come up), Control+C, then 150 ms for the selection to change hands.
    QCoro::Task<Result<void>> copy() override;
    // Control+V, then 50 ms.
    QCoro::Task<Result<void>> paste() override;

private:
    // Control plus the key with this evdev code, every modifier released first, the keys held for 10 ms.
    QCoro::Task<Result<void>> stroke(unsigned key);

    WaylandConnection& connection_;
    const DataControlClipboard& clipboard_;
    platform::Accessibility& accessibility_;
    platform::Notifications& notifications_;
    Texts texts_;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    unsigned controlMask_ = 0;
};

} // namespace lumetra::shell::wayland_backend
