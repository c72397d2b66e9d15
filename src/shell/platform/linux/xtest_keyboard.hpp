#pragma once
// Control+C / Control+V into the focused X11 client through XTest, on a private Xlib connection.
#include "core/platform/platform.hpp"

#include <functional>

namespace lumetra::shell::linux_backend {

class XTestKeyboard : public platform::Keyboard {
public:
    XTestKeyboard();
    ~XTestKeyboard() override;
    XTestKeyboard(const XTestKeyboard&) = delete;
    XTestKeyboard& operator=(const XTestKeyboard&) = delete;

    // Waits 200 ms (the hotkey's keys come up), Control+C, then 150 ms for the owner change to land.
    // Every wait is awaited on the caller's event loop.
    QCoro::Task<Result<void>> copy() override;
    // Control+V, then 50 ms.
    QCoro::Task<Result<void>> paste() override;
    // Control+Shift+C, with the waits of copy(). Our own hotkeys are let go meanwhile: a grabbed
    // Control+Shift+C would reach us instead of the terminal.
    QCoro::Task<Result<void>> copyInTerminal() override;

    // Control plus the key of this keysym name ("c", "v"), with held modifiers released first and the
    // keys held down for 10 ms.
    QCoro::Task<Result<void>> stroke(const char* keysymName, bool shift = false);

    // Told true before our own synthetic keys that a hotkey may grab, false after them.
    std::function<void(bool paused)> pauseShortcuts;

private:
    void* display_ = nullptr; // Display*
    bool xtest_ = false;
};

} // namespace lumetra::shell::linux_backend
