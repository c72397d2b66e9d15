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

    // Control+C once the hotkey's keys are up (at most 200 ms, awaited on the caller's event loop).
    QCoro::Task<Result<void>> copy() override;
    // Control+V, the same way.
    QCoro::Task<Result<void>> paste(std::function<void()> pressed) override;
    // Control+Shift+C, the same way. Our own hotkeys are let go meanwhile: a grabbed Control+Shift+C would
    // reach us instead of the terminal.
    QCoro::Task<Result<void>> copyInTerminal() override;

    // Control plus the key of this keysym name ("c", "v") once no key is down any more (at most 200 ms),
    // with modifiers still held released first and the keys held down for 10 ms.
    QCoro::Task<Result<void>> stroke(const char* keysymName, bool shift = false,
                                     std::function<void()> pressed = {});

    // Told true before our own synthetic keys that a hotkey may grab, false after them.
    std::function<void(bool paused)> pauseShortcuts;

private:
    void* display_ = nullptr; // Display*
    bool xtest_ = false;
};

} // namespace lumetra::shell::linux_backend
