// Global shortcuts as X key grabs, pressed and released by xdotool through the X server.
#include "shell/platform/linux/x11_shortcuts.hpp"
#include "x11_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace lumetra;
using namespace lumetra::test::x11;
using lumetra::shell::linux_backend::X11Shortcuts;

namespace {

// Held modifiers are lifted while the combination is sent, so only those named in it count. The
// tool may end before our own key events are dispatched, so callers wait for them in the event
// loop.
void key(const QString& combo) {
    runTool(QStringLiteral("xdotool"), {"key", "--clearmodifiers", combo});
}

// Handlers write through a pointer to this object, so it must stay in place for as long as events
// can be delivered to them.
struct Recorder {
    std::vector<std::string> events;
    std::function<void(bool)> handler(const std::string& name) {
        return [this, name](bool pressed) { events.push_back(name + (pressed ? " down" : " up")); };
    }
};

TEST(LinuxShortcuts, DeliversPressAndReleaseAndIgnoresLockKeys) {
    X11Shortcuts shortcuts;
    Recorder rec;
    ASSERT_TRUE(shortcuts.registerShortcut("CommandOrControl+Shift+K", rec.handler("k")).ok());
    EXPECT_TRUE(shortcuts.isRegistered("CommandOrControl+Shift+K"));
    // Lookup goes by the resolved keys, not the spelling: on this platform CommandOrControl means
    // Control.
    EXPECT_TRUE(shortcuts.isRegistered("Control+Shift+K")); // the same keys
    // Modifiers must match in full; leaving out Shift names another shortcut.
    EXPECT_FALSE(shortcuts.isRegistered("Control+K"));

    key("ctrl+shift+k");
    ASSERT_TRUE(waitUntil([&] { return rec.events.size() >= 2; }));
    EXPECT_THAT(rec.events, testing::ElementsAre("k down", "k up"));

    // Caps Lock and Num Lock on: the same shortcut still arrives.
    for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
        SCOPED_TRACE(lock);
        rec.events.clear();
        // X counts lock keys as modifiers, and a key grab matches one exact set of them, so a grab
        // for Control+Shift alone would miss this press. Caps Lock stays on during the second
        // pass, which therefore covers both locks together.
        key(lock);
        key("ctrl+shift+k");
        EXPECT_TRUE(waitUntil([&] { return rec.events.size() >= 2; }));
        EXPECT_THAT(rec.events, testing::ElementsAre("k down", "k up"));
    }
    // A second press switches each lock off again. Their state lives in the X server and would
    // otherwise carry over into later tests.
    key("Caps_Lock");
    key("Num_Lock");
}

TEST(LinuxShortcuts, UnregisteredShortcutsStopArriving) {
    X11Shortcuts shortcuts;
    Recorder rec;
    ASSERT_TRUE(shortcuts.registerShortcut("Control+Alt+J", rec.handler("j")).ok());
    ASSERT_TRUE(shortcuts.registerShortcut("Escape", rec.handler("esc")).ok());
    // Registered as Control, removed as Ctrl: both spellings must lead to the same entry.
    shortcuts.unregisterShortcut("Ctrl+Alt+J");
    EXPECT_FALSE(shortcuts.isRegistered("Control+Alt+J"));
    // Events arrive in order: once Escape's release is in, an earlier J would have been too.
    key("ctrl+alt+j");
    key("Escape");
    ASSERT_TRUE(waitUntil([&] { return rec.events.size() >= 2; }));
    EXPECT_THAT(rec.events, testing::ElementsAre("esc down", "esc up"));

    // A handler may drop its own shortcut.
    rec.events.clear();
    shortcuts.unregisterShortcut("Escape");
    ASSERT_TRUE(shortcuts
                    .registerShortcut("Escape",
                                      [&](bool pressed) {
                                          rec.events.push_back(pressed ? "once down" : "once up");
                                          // Dropping it on release rather than on press lets both
                                          // events arrive. The shortcut is removed while its own
                                          // handler is still running.
                                          if (!pressed)
                                              shortcuts.unregisterShortcut("Escape");
                                      })
                    .ok());
    key("Escape");
    ASSERT_TRUE(waitUntil([&] { return rec.events.size() >= 2; }));
    EXPECT_FALSE(shortcuts.isRegistered("Escape"));
}

TEST(LinuxShortcuts, RefusesTakenDuplicateAndInvalidAccelerators) {
    // Another client holds Control+Shift+F9.
    Display* other = XOpenDisplay(nullptr);
    // A second connection counts as a separate client, so its grab conflicts with ours although
    // both live in this process.
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_F9), ControlMask | ShiftMask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    // Xlib buffers requests. The sync returns once the server has processed the grab; without it,
    // ours could get there first.
    XSync(other, False);

    X11Shortcuts shortcuts;
    Recorder rec;
    auto taken = shortcuts.registerShortcut("Control+Shift+F9", rec.handler("f9"));
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error(), "shortcut Control+Shift+F9 is taken by another application");
    EXPECT_FALSE(shortcuts.isRegistered("Control+Shift+F9"));
    // Closing the connection releases its grabs, but the server may notice only a little later, so
    // the registration below is retried until it succeeds.
    XCloseDisplay(other);
    // Once the other client is gone the grab succeeds: nothing of the refused attempt lingers.
    EXPECT_TRUE(
        waitUntil([&] { return shortcuts.registerShortcut("Control+Shift+F9", rec.handler("f9")).ok(); }));

    ASSERT_TRUE(shortcuts.registerShortcut("Control+Shift+F10", rec.handler("f10")).ok());
    // Refused as the same keys under another spelling; the error quotes the accelerator as the
    // caller wrote it.
    auto twice = shortcuts.registerShortcut("Ctrl+Shift+F10", rec.handler("again"));
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error(), "shortcut Ctrl+Shift+F10 is already registered");

    auto invalid = shortcuts.registerShortcut("Control+Banana", rec.handler("x"));
    ASSERT_FALSE(invalid.ok());
    EXPECT_THAT(invalid.error(), testing::StartsWith("invalid accelerator"));
}

} // namespace
