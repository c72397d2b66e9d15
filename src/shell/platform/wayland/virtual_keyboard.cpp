/*
 * Types copy and paste shortcuts into the focused Wayland client through a virtual keyboard
 * created on the compositor's seat. The constructor creates that keyboard and uploads a US keymap;
 * if either step is impossible, keyboard_ stays null, a copy notifies the user and fails, and a
 * paste just returns an error. Copies and pastes share one coroutine that presses, waits and
 * releases. A terminal copy also starts a timer, which takeTerminalCopyEcho() reads to tell our
 * own key from an action of the user's.
 */
#include "shell/platform/wayland/virtual_keyboard.hpp"

#include "core/base/abort.hpp"
#include "core/base/log.hpp"
#include "shell/platform/wayland/wayland_connection.hpp"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <QElapsedTimer>
#include <cstring>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace lumetra::shell::wayland_backend {

namespace {

const Logger kLog("keyboard");

constexpr uint32_t kKeymapFormatXkbV1 = 1;
constexpr uint32_t kPressed = 1;
constexpr uint32_t kReleased = 0;

// Milliseconds since the first call, from one clock shared by all strokes, so a release never
// carries an earlier time than its press. The cast wraps after 2^32 ms, about 49 days.
uint32_t nowMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return uint32_t(clock.elapsed());
}

// How long an action forwarded after our own Control+Shift+C counts as that key coming back.
constexpr qint64 kOwnKeyEchoMs = 1000;

// A US keymap in a sealed memory file, as the protocol hands keymaps over; the Control and Shift
// modifiers' masks in it. Returns false when xkbcommon cannot build one.
bool uploadKeymap(zwp_virtual_keyboard_v1* keyboard, unsigned& controlMask, unsigned& shiftMask) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context)
        return false;
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    bool ok = false;
    if (keymap) {
        char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        const xkb_mod_index_t control = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CTRL);
        const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
        const int fd = memfd_create("lumetra-keymap", MFD_CLOEXEC);
        // Both modifiers must exist before their indices are used as shift counts below; an
        // invalid index would not give a usable mask.
        if (text && fd >= 0 && control != XKB_MOD_INVALID && shift != XKB_MOD_INVALID) {
            // The size handed over counts the terminating zero byte, so the reader finds a
            // complete C string in the mapping.
            const size_t size = std::strlen(text) + 1;
            if (::write(fd, text, size) == ssize_t(size)) {
                // libwayland duplicates the descriptor when it queues the request, so ours can be
                // closed below before anything has been flushed.
                zwp_virtual_keyboard_v1_keymap(keyboard, kKeymapFormatXkbV1, fd, uint32_t(size));
                // An index becomes a bit: Control at index 2 gives 1 << 2 = 4 and Shift at index 0
                // gives 1, so Control+Shift is sent as 5.
                controlMask = 1u << control;
                shiftMask = 1u << shift;
                ok = true;
            }
        }
        if (fd >= 0)
            ::close(fd);
        std::free(text);
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return ok;
}

} // namespace

VirtualKeyboard::VirtualKeyboard(WaylandConnection& connection, platform::Notifications& notifications,
                                 Texts texts)
    : connection_(connection), notifications_(notifications), texts_(std::move(texts)) {
    if (!connection_.virtualKeyboard() || !connection_.seat()) {
        kLog.warn("the compositor offers no virtual keyboard: no copy or paste keystrokes");
        return;
    }
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(connection_.virtualKeyboard(),
                                                                        connection_.seat());
    // The protocol treats a key sent before a keymap as an error, which would end the whole
    // connection. A keyboard without one is therefore destroyed, and the null pointer makes
    // copyWith() and paste() refuse.
    if (!uploadKeymap(keyboard_, controlMask_, shiftMask_)) {
        kLog.error("no keymap for the virtual keyboard: no copy or paste keystrokes");
        zwp_virtual_keyboard_v1_destroy(keyboard_);
        keyboard_ = nullptr;
    }
    // Has the compositor process the new keyboard and its keymap now, ahead of the first stroke.
    connection_.roundtrip();
}

// Destroying the keyboard merely queues a request; the flush sends it. The connection must
// therefore outlive this object.
VirtualKeyboard::~VirtualKeyboard() {
    if (keyboard_)
        zwp_virtual_keyboard_v1_destroy(keyboard_);
    connection_.flush();
}

// Needs a non-null keyboard_, which copyWith() and paste() check first. The result is known only
// after the release, so pressed may already have run when an error comes back.
QCoro::Task<Result<void>> VirtualKeyboard::stroke(unsigned key, bool shift, std::function<void()> pressed) {
    // Our keyboard's own modifier state is what the client sees with our keys: start from none held, so a
    // Shift of the hotkey cannot turn Control+C into another shortcut. Nothing waits for the user's keys to
    // come up: the compositor tells an unfocused client nothing of them, and they do not mix with ours.
    const unsigned held = controlMask_ | (shift ? shiftMask_ : 0);
    zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
    zwp_virtual_keyboard_v1_key(keyboard_, nowMs(), KEY_LEFTCTRL, kPressed);
    if (shift)
        zwp_virtual_keyboard_v1_key(keyboard_, nowMs(), KEY_LEFTSHIFT, kPressed);
    // Modifiers travel as a mask of their own beside the key events, and it has to arrive before
    // the letter, or the client would see a plain C or V.
    zwp_virtual_keyboard_v1_modifiers(keyboard_, held, 0, 0, 0);
    zwp_virtual_keyboard_v1_key(keyboard_, nowMs(), key, kPressed);
    // Pushes the press out before pressed runs and before the wait; left in the buffer, press and
    // release could leave together.
    connection_.flush();
    if (pressed)
        pressed();
    co_await sleepFor(10);
    zwp_virtual_keyboard_v1_key(keyboard_, nowMs(), key, kReleased);
    if (shift)
        zwp_virtual_keyboard_v1_key(keyboard_, nowMs(), KEY_LEFTSHIFT, kReleased);
    zwp_virtual_keyboard_v1_key(keyboard_, nowMs(), KEY_LEFTCTRL, kReleased);
    // Clears the mask again, so that no Control or Shift stays set on this keyboard after the
    // stroke.
    zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
    // A round trip rather than a flush: it waits until the compositor has handled the release, and
    // its failure is how a broken connection is noticed.
    if (!connection_.roundtrip())
        co_return Error{"Failed to create key up event (the Wayland connection broke)"};
    co_return Result<void>{};
}

QCoro::Task<Result<void>> VirtualKeyboard::copyWith(bool shift) {
    if (!keyboard_) {
        // Said to the user: otherwise the hotkey would seem to do nothing.
        const std::string text = texts_.noSelectionAccess();
        notifications_.notify("Lumetra", text);
        kLog.error("simulate_copy failed: " + text);
        co_return Error{text};
    }
    kLog.debug(shift ? "simulate_copy: sending Ctrl+Shift+C" : "simulate_copy: sending Ctrl+C");
    // Started before the stroke, because the compositor can send the key back as an action while
    // stroke() is still waiting.
    if (shift)
        terminalCopySent_.start();
    auto result = co_await stroke(KEY_C, shift);
    if (!result) {
        kLog.error("simulate_copy failed: " + result.error());
        co_return result;
    }
    kLog.debug("simulate_copy done");
    co_return Result<void>{};
}

QCoro::Task<Result<void>> VirtualKeyboard::copy() {
    return copyWith(false);
}

QCoro::Task<Result<void>> VirtualKeyboard::copyInTerminal() {
    return copyWith(true);
}

// Uses up the mark whatever the answer. An action 300 ms after the terminal copy gets true and a
// second one right behind it false; at 1000 ms or later the first gets false as well.
bool VirtualKeyboard::takeTerminalCopyEcho() {
    const bool echo = terminalCopySent_.isValid() && terminalCopySent_.elapsed() < kOwnKeyEchoMs;
    terminalCopySent_.invalidate();
    return echo;
}

// Unlike a copy, a missing keyboard is reported to the caller alone, without a notification. The
// pressed callback is not run in that case.
QCoro::Task<Result<void>> VirtualKeyboard::paste(std::function<void()> pressed) {
    if (!keyboard_)
        co_return Error{"the compositor offers no virtual keyboard"};
    kLog.debug("simulate_paste: sending Ctrl+V");
    auto result = co_await stroke(KEY_V, false, std::move(pressed));
    if (!result) {
        kLog.error("simulate_paste failed: " + result.error());
        co_return result;
    }
    kLog.debug("simulate_paste done");
    co_return Result<void>{};
}

} // namespace lumetra::shell::wayland_backend
