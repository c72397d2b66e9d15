// XTest keystrokes and the AT-SPI selection read against a real X11 text client.
#include "shell/platform/linux/atspi_accessibility.hpp"
#include "shell/platform/linux/x11_clipboard.hpp"
#include "shell/platform/linux/xtest_keyboard.hpp"
#include "support/test_support.hpp"
#include "x11_support.hpp"

#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>

// After gtest: Xlib defines None.
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace lumetra;
using namespace lumetra::test::x11;
using namespace lumetra::shell::linux_backend;

namespace {

// Whether the server has Control and V down now.
bool controlVDown() {
    // A connection of its own asks the server for the real key state, independent of what the
    // keyboard object has recorded. Without a display the answer is false.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // The keymap is 256 bits, one for each keycode, packed into 32 bytes.
    char keys[32];
    XQueryKeymap(display, keys);
    const auto down = [&](KeySym sym) {
        // Keycodes depend on the layout, so the keysym is looked up first; 0 means that no key
        // produces it. Keycode 37, for example, is bit 5 of byte 4.
        const KeyCode code = XKeysymToKeycode(display, sym);
        return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
    };
    const bool both = down(XK_Control_L) && down(XK_v);
    XCloseDisplay(display);
    return both;
}

TEST(LinuxKeyboard, CopyPutsTheSelectionOnTheClipboardEvenWithShiftStillHeld) {
    X11Clipboard clipboard;
    XTestKeyboard keyboard;
    auto app = startTextApp(QStringLiteral("Eu quero ir amanhã"), false);
    ASSERT_FALSE(focusTextApp(*app).isNull());

    for (bool holdShift : {false, true}) {
        SCOPED_TRACE(holdShift ? "shift held" : "no modifier");
        // A known text goes in first, so the second pass cannot succeed on what the first one
        // copied.
        clipboard.writeText("before");
        // The hotkey's Shift may still be down when the flow starts.
        if (holdShift)
            runTool(QStringLiteral("xdotool"), {"keydown", "shift"});
        // Read after our own write, so that only a later change, the one made by the client, ends
        // the wait below.
        const int64_t count = clipboard.changeCount();
        auto copied = test::run(keyboard.copy());
        ASSERT_TRUE(copied.ok()) << copied.error();
        EXPECT_TRUE(waitUntil([&] { return clipboard.changeCount() > count; }));
        EXPECT_EQ(clipboard.readText(), "Eu quero ir amanhã");
        // Releases Shift before the next test, since the key state belongs to the server and
        // outlives this test. In the pass without Shift it changes nothing.
        runTool(QStringLiteral("xdotool"), {"keyup", "shift"});
    }
}

TEST(LinuxKeyboard, TheCopyFlowRestoresTheClipboardRightAfterTheCopy) {
    X11Clipboard clipboard;
    XTestKeyboard keyboard;
    auto app = startTextApp(QStringLiteral("a sentence to correct"), false);
    ASSERT_FALSE(focusTextApp(*app).isNull());
    // A second process owns the clipboard with two formats, so the restore has to bring back more
    // than plain text.
    auto owner =
        std::make_unique<Client>(QStringLiteral(LUMETRA_X11_TEXT_APP),
                                 QStringList{"own", "text/plain=what the user had", "text/html=<i>had</i>"});
    ASSERT_FALSE(owner->waitForLine("OWNED").isNull());
    // Keystrokes go to whichever window has the focus, so it is claimed again after the other
    // client has started.
    ASSERT_FALSE(focusTextApp(*app).isNull());

    // As the flow does it: the copy has landed once the owner changed, well within the flow's bound.
    const auto saved = clipboard.save();
    ASSERT_TRUE(test::run(keyboard.copy()).ok());
    // The count stored by save() is the baseline, so a change that lands before this wait begins
    // is still noticed.
    EXPECT_TRUE(test::run(platform::clipboardChangedSince(clipboard, saved.changeCount, 5000)));
    EXPECT_EQ(clipboard.readText(), "a sentence to correct");
    ASSERT_TRUE(clipboard.restore().ok());
    owner.reset(); // the saved data now comes from us, not from the first owner

    EXPECT_EQ(clipboardRead("text/html").out, "<i>had</i>");
    // The owner offered text/plain, but X11 clients commonly ask for UTF8_STRING, so the restored
    // data has to answer to that name too.
    EXPECT_EQ(clipboardRead("UTF8_STRING").out, "what the user had");
}

TEST(LinuxKeyboard, TheWaitsOfACopyLeaveTheEventLoopRunning) {
    X11Clipboard clipboard;
    XTestKeyboard keyboard;
    auto app = startTextApp(QStringLiteral("Eu quero ir amanhã"), false);
    ASSERT_FALSE(focusTextApp(*app).isNull());
    // Work queued right after the copy starts runs while its waits (the keys held, the owner change) pass.
    bool copyDone = false;
    // Three outcomes are kept apart: empty if the timer never ran, false if it ran during the
    // copy, true if it ran only afterwards.
    std::optional<bool> doneWhenTimerRan;
    // A zero timer fires only when control returns to the event loop. A copy that blocked in its
    // waits would hold it back until copyDone was set.
    QTimer::singleShot(0, [&] { doneWhenTimerRan = copyDone; });
    const int64_t count = clipboard.changeCount();
    // The coroutine uses the lambda's captures after it is suspended. That works because the
    // temporary lambda lives until the end of this full expression, and test::run finishes within
    // it.
    auto copied = test::run([&]() -> QCoro::Task<Result<void>> {
        auto result = co_await keyboard.copy();
        co_await platform::clipboardChangedSince(clipboard, count, 5000);
        copyDone = true;
        co_return result;
    }());
    ASSERT_TRUE(copied.ok()) << copied.error();
    ASSERT_TRUE(doneWhenTimerRan.has_value()) << "the event loop never ran";
    EXPECT_FALSE(*doneWhenTimerRan) << "the event loop ran only after the copy";
    EXPECT_EQ(clipboard.readText(), "Eu quero ir amanhã");
}

TEST(LinuxKeyboard, PasteReplacesTheSelectionWithTheTransientText) {
    X11Clipboard clipboard;
    XTestKeyboard keyboard;
    auto app = startTextApp(QStringLiteral("Eu quero ir amanha"), false);
    ASSERT_FALSE(focusTextApp(*app).isNull());
    // The text has to be on the clipboard before Ctrl+V is sent, because the client asks for it in
    // response to the keystroke.
    ASSERT_TRUE(clipboard.writeTransient("Eu quero ir amanhã.").ok());
    // What waits for the paste to be issued runs while its keys are held.
    std::optional<bool> heldWhenIssued;
    auto pasted = test::run(keyboard.paste([&] { heldWhenIssued = controlVDown(); }));
    ASSERT_TRUE(pasted.ok()) << pasted.error();
    // Comparing the optional with true also fails when the callback was never called.
    EXPECT_EQ(heldWhenIssued, true);
    // Both keys must be up again once paste() has finished, or they would modify whatever is typed
    // next.
    EXPECT_FALSE(controlVDown());
    // The client asks us for the data once our event loop runs again.
    EXPECT_TRUE(app->waitForLineEqual(QStringLiteral("TEXT "), QStringLiteral("Eu quero ir amanhã.")))
        << app->lastLine(QStringLiteral("TEXT ")).toStdString();
}

TEST(LinuxKeyboard, ThePasteFlowPastesTheTransientTextAndRestoresTheClipboard) {
    X11Clipboard clipboard;
    XTestKeyboard keyboard;
    auto app = startTextApp(QStringLiteral("Eu quero ir amanha"), false);
    ASSERT_FALSE(focusTextApp(*app).isNull());
    auto owner =
        std::make_unique<Client>(QStringLiteral(LUMETRA_X11_TEXT_APP),
                                 QStringList{"own", "text/plain=user text", "text/html=<u>user</u>"});
    ASSERT_FALSE(owner->waitForLine("OWNED").isNull());
    ASSERT_FALSE(focusTextApp(*app).isNull());

    // Has to precede writeTransient, so that the user's data is what gets saved and not the text
    // about to be pasted.
    clipboard.save();
    ASSERT_TRUE(clipboard.writeTransient("Eu quero ir amanhã.").ok());
    // Taken before the paste, so that a fetch made while the keys are still held is counted.
    const int reads = clipboard.transientReads();
    ASSERT_TRUE(test::run(keyboard.paste({})).ok());
    // The flow's wait: over once the application has fetched the text from us (a generous bound here).
    EXPECT_TRUE(test::run(platform::transientTextFetched(clipboard, reads, 30, 5000)));
    EXPECT_TRUE(app->waitForLineEqual(QStringLiteral("TEXT "), QStringLiteral("Eu quero ir amanhã.")))
        << app->lastLine(QStringLiteral("TEXT ")).toStdString();
    // Only now may the clipboard change back: a client that had not yet fetched the text would
    // receive the user's old data instead.
    ASSERT_TRUE(clipboard.restore().ok());
    // With the first owner gone, the reads below can be answered only from the saved copy.
    owner.reset();

    EXPECT_EQ(clipboardRead("text/html").out, "<u>user</u>");
    EXPECT_EQ(clipboardRead("UTF8_STRING").out, "user text");
}

TEST(LinuxKeyboard, AnApplicationThatAsksForTheFormatsFirstStillGetsThePasteAndTheUserTheirClipboard) {
    X11Clipboard clipboard;
    XTestKeyboard keyboard;
    // The text is asked for 80 ms after the formats: the wait must not end on the first request.
    auto app = std::make_unique<Client>(QStringLiteral(LUMETRA_X11_TEXT_APP),
                                        QStringList{"edit-lazy", "80", "Eu quero ir amanha"},
                                        QByteArray("QT_ACCESSIBILITY=0"));
    ASSERT_FALSE(focusTextApp(*app).isNull());
    auto owner = std::make_unique<Client>(QStringLiteral(LUMETRA_X11_TEXT_APP),
                                          QStringList{"own", "text/plain=the user's own text"});
    ASSERT_FALSE(owner->waitForLine("OWNED").isNull());
    ASSERT_FALSE(focusTextApp(*app).isNull());

    clipboard.save();
    ASSERT_TRUE(clipboard.writeTransient("Eu quero ir amanhã.").ok());
    const int reads = clipboard.transientReads();
    ASSERT_TRUE(test::run(keyboard.paste({})).ok());
    // Its request for the formats alone does not end the wait (a generous bound here).
    EXPECT_TRUE(test::run(platform::transientTextFetched(clipboard, reads, 30, 5000)));
    ASSERT_TRUE(clipboard.restore().ok());
    owner.reset();

    // This line shows that the wait lasted long enough. Had it ended at the request for formats,
    // the restore would have come before the delayed request for the text, and "the user's own
    // text" would have been pasted.
    EXPECT_TRUE(app->waitForLineEqual(QStringLiteral("TEXT "), QStringLiteral("Eu quero ir amanhã.")))
        << app->lastLine(QStringLiteral("TEXT ")).toStdString();
    EXPECT_EQ(clipboardRead("UTF8_STRING").out, "the user's own text");
}

TEST(LinuxAccessibility, ReadsTheSelectionOfAnAccessibleApplication) {
    AtspiAccessibility ax;
    // The selection runs from offset 4 up to 25: "Ich " takes the first 4 characters and the
    // remaining 21 are "habe gestern gegangen".
    auto app = startTextApp(QStringLiteral("Ich habe gestern gegangen"), true, 4, 25);
    ASSERT_FALSE(focusTextApp(*app).isNull());
    // The application registers with the accessibility bus shortly after it starts.
    Result<std::string> read = Error{"not read"};
    // Each attempt overwrites read, so after a timeout the assertion below reports the last error
    // rather than the initial placeholder.
    waitUntil(
        [&] {
            read = ax.readSelectionNow();
            return read.ok();
        },
        10000);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), "habe gestern gegangen");
    auto role = ax.focusedRole();
    ASSERT_TRUE(role.ok()) << role.error();
    EXPECT_FALSE(role.value().empty());
}

TEST(LinuxAccessibility, ReplacesTheSelectionOfAnAccessibleApplication) {
    AtspiAccessibility ax;
    auto app = startTextApp(QStringLiteral("Ich habe gestern gegangen"), true, 4, 25);
    ASSERT_FALSE(focusTextApp(*app).isNull());
    // Replacing is tried once without a retry, so the test first waits until a read succeeds,
    // which shows that the application can be reached.
    ASSERT_TRUE(waitUntil([&] { return ax.readSelectionNow().ok(); }, 10000));
    // Only the selected range is replaced: "Ich " stays in front, which gives "Ich bin gestern
    // gegangen".
    auto replaced = ax.replaceSelection("bin gestern gegangen");
    ASSERT_TRUE(replaced.ok()) << replaced.error();
    EXPECT_TRUE(app->waitForLineEqual(QStringLiteral("TEXT "), QStringLiteral("Ich bin gestern gegangen")))
        << app->lastLine(QStringLiteral("TEXT ")).toStdString();
}

TEST(LinuxAccessibility, AnApplicationWithoutAccessibilityFailsWithTheErrorCode) {
    AtspiAccessibility ax;
    auto app = startTextApp(QStringLiteral("not exposed"), false);
    ASSERT_FALSE(focusTextApp(*app).isNull());
    auto read = test::run(ax.readSelection());
    ASSERT_FALSE(read.ok());
    // The lookup may fail at the application or at the element inside it, so either wording is
    // accepted, with any integer as the code.
    EXPECT_THAT(read.error(), testing::MatchesRegex(
                                  "Failed to get focused (application|UI element) \\(AXError -?[0-9]+\\)"));
    auto role = ax.focusedRole();
    ASSERT_FALSE(role.ok());
    EXPECT_THAT(role.error(), testing::StartsWith("Failed to get focused"));
    // Reading, asking for the role and replacing all need the focused element first, so the three
    // fail with the same opening words.
    auto replaced = ax.replaceSelection("x");
    ASSERT_FALSE(replaced.ok());
    EXPECT_THAT(replaced.error(), testing::StartsWith("Failed to get focused"));
}

} // namespace
