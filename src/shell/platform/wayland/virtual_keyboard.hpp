#pragma once
// Control+C / Control+V (and a terminal's Control+Shift+C) into the focused Wayland client through the
// compositor's virtual-keyboard protocol, with a keymap of our own so the keys mean the same whatever layout
// the user types with. Where the compositor offers no virtual keyboard, the copy says so to the user and
// sendsKeys() is false (the correction flow then pastes through accessibility or leaves it in the popup).
#include "core/platform/platform.hpp"

#include <QElapsedTimer>
#include <functional>
#include <string>

struct zwp_virtual_keyboard_v1;

namespace lumetra::shell::wayland_backend {

class WaylandConnection;

class VirtualKeyboard : public platform::Keyboard {
public:
    // What the user is told, in the interface language, where a keystroke is impossible.
    struct Texts {
        std::function<std::string()> noSelectionAccess;
    };
    VirtualKeyboard(WaylandConnection& connection, platform::Notifications& notifications, Texts texts);
    ~VirtualKeyboard() override;
    VirtualKeyboard(const VirtualKeyboard&) = delete;
    VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

    bool available() const { return keyboard_ != nullptr; }
    bool sendsKeys() const override { return available(); }

    // Control+C at once: the keys of our own keyboard carry only our own modifiers.
    QCoro::Task<Result<void>> copy() override;
    QCoro::Task<Result<void>> paste(std::function<void()> pressed) override;
    QCoro::Task<Result<void>> copyInTerminal() override;

    // True once within a second after our own Control+Shift+C: the compositor may have taken it for the
    // correction hotkey it binds to `lumetra action correct`, and the first action then is our key coming
    // back.
    bool takeTerminalCopyEcho();

private:
    // Control (and Shift) plus the key with this evdev code, every modifier released first, the keys held
    // for 10 ms.
    QCoro::Task<Result<void>> stroke(unsigned key, bool shift = false, std::function<void()> pressed = {});
    QCoro::Task<Result<void>> copyWith(bool shift);

    WaylandConnection& connection_;
    platform::Notifications& notifications_;
    Texts texts_;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    unsigned controlMask_ = 0;
    unsigned shiftMask_ = 0;
    QElapsedTimer terminalCopySent_;
};

} // namespace lumetra::shell::wayland_backend
