/*
 * Sends Control+C, Control+Shift+C and Control+V as synthetic XTest key events on a display
 * connection the object owns. The copy and paste coroutines log and pass a keysym name to stroke,
 * which looks up the key codes, waits for the user's keys, releases held modifiers, then presses
 * and releases the combination. A missing display or extension is remembered by the constructor
 * and comes back as an Error from stroke. The coroutines use the object after they resume, so it
 * must outlive them.
 */
#include "shell/platform/linux/xtest_keyboard.hpp"

#include "core/base/abort.hpp"
#include "core/base/log.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace lumetra::shell::linux_backend {

namespace {

const Logger kLog("keyboard");

// A modifier the user still holds (Shift of a Control+Shift+C hotkey) would join our synthetic Control+C
// and turn it into another shortcut; send its key-up first.
void releaseHeldModifiers(Display* display) {
    // One bit per key code: code 50 is bit 2 of byte 6 (50 / 8 and 50 % 8).
    char keys[32];
    XQueryKeymap(display, keys);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return;
    // The map has max_keypermod slots for each of the 8 modifiers; unused slots hold 0 and are
    // skipped.
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        const KeyCode code = map->modifiermap[i];
        if (code != 0 && (keys[code / 8] & (1 << (code % 8))))
            XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
    XFreeModifiermap(map);
    // Waits until the server has processed the key-ups, so they take effect before the new keys.
    XSync(display, False);
}

// The user's fingers are still on the keyboard (the hotkey's modifiers, mostly, as the flow starts on the
// key's release).
bool anyKeyDown(Display* display) {
    char keys[32];
    XQueryKeymap(display, keys);
    for (char byte : keys)
        if (byte != 0)
            return true;
    return false;
}

// A key held longer than this (or stuck) is released by our own key-up instead.
constexpr int kKeysUpBoundMs = 200;

} // namespace

XTestKeyboard::XTestKeyboard() {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    xtest_ = XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
    // Kept even without XTest, so that stroke can tell the two failures apart and the destructor
    // closes the connection.
    display_ = display;
}

XTestKeyboard::~XTestKeyboard() {
    if (display_)
        XCloseDisplay(static_cast<Display*>(display_));
}

QCoro::Task<Result<void>> XTestKeyboard::stroke(const char* keysymName, bool shift,
                                                std::function<void()> pressed) {
    auto* display = static_cast<Display*>(display_);
    if (!display)
        co_return Error{"Failed to open the X display"};
    if (!xtest_)
        co_return Error{"Failed to create event source (the X server has no XTest extension)"};
    // Every code is looked up before the first event goes out: a keymap without one of the keys
    // fails with nothing pressed.
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode shiftKey = shift ? XKeysymToKeycode(display, XK_Shift_L) : 0;
    const KeySym sym = XStringToKeysym(keysymName);
    const KeyCode key = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (control == 0 || key == 0 || (shift && shiftKey == 0))
        co_return Error{std::string("no key code for Control+") + keysymName + " in the current keymap"};

    // The result of the wait is not looked at: after 200 ms the stroke goes ahead anyway.
    co_await platform::waitUntil([display] { return !anyKeyDown(display); }, kKeysUpBoundMs);
    releaseHeldModifiers(display);
    if (!XTestFakeKeyEvent(display, control, True, CurrentTime) ||
        (shift && !XTestFakeKeyEvent(display, shiftKey, True, CurrentTime)) ||
        !XTestFakeKeyEvent(display, key, True, CurrentTime))
        co_return Error{"Failed to create key down event"};
    // Xlib buffers requests; without the flush the key-downs could stay queued through the 10 ms
    // hold.
    XFlush(display);
    if (pressed)
        pressed();
    co_await sleepFor(10);
    // The key goes up before its modifiers, and a failed key-up is reported only after Shift and
    // Control have been released too.
    const bool up = XTestFakeKeyEvent(display, key, False, CurrentTime) != 0;
    if (shift)
        XTestFakeKeyEvent(display, shiftKey, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    XSync(display, False);
    if (!up)
        co_return Error{"Failed to create key up event"};
    co_return Result<void>{};
}

QCoro::Task<Result<void>> XTestKeyboard::copy() {
    kLog.debug("simulate_copy: sending Ctrl+C");
    auto result = co_await stroke("c");
    if (!result) {
        kLog.error("simulate_copy failed: " + result.error());
        co_return result;
    }
    kLog.debug("simulate_copy done");
    co_return Result<void>{};
}

QCoro::Task<Result<void>> XTestKeyboard::copyInTerminal() {
    kLog.debug("simulate_copy: sending Ctrl+Shift+C");
    if (pauseShortcuts)
        pauseShortcuts(true);
    // The result is checked only after the shortcuts are resumed, so a failed stroke gives them
    // back as well.
    auto result = co_await stroke("c", true);
    // The server has routed the keys once the stroke's round trip is back: the grabs may return.
    if (pauseShortcuts)
        pauseShortcuts(false);
    if (!result) {
        kLog.error("simulate_copy failed: " + result.error());
        co_return result;
    }
    kLog.debug("simulate_copy done");
    co_return Result<void>{};
}

QCoro::Task<Result<void>> XTestKeyboard::paste(std::function<void()> pressed) {
    kLog.debug("simulate_paste: sending Ctrl+V");
    auto result = co_await stroke("v", false, std::move(pressed));
    if (!result) {
        kLog.error("simulate_paste failed: " + result.error());
        co_return result;
    }
    kLog.debug("simulate_paste done");
    co_return Result<void>{};
}

} // namespace lumetra::shell::linux_backend
