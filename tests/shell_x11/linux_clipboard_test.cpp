// The clipboard snapshot against real X clients: another process owns the clipboard, xclip reads it back.
#include "shell/platform/linux/x11_clipboard.hpp"
#include "x11_support.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace lumetra;
using namespace lumetra::test::x11;
using shell::linux_backend::X11Clipboard;

namespace {

// Another client takes the clipboard with one item in several formats.
std::unique_ptr<Client> ownElsewhere(const QStringList& formats) {
    // Each format is given as "type=data". Waiting for OWNED means the other process holds the
    // clipboard when this returns. The caller must keep the pointer for as long as it needs that
    // owner; several tests reset it to make the owner go away.
    auto owner = std::make_unique<Client>(QStringLiteral(LUMETRA_X11_TEXT_APP), QStringList{"own"} + formats);
    EXPECT_FALSE(owner->waitForLine("OWNED").isNull());
    return owner;
}

Window clipboardOwner() {
    // A connection of its own asks the X server directly, so the answer does not depend on what Qt
    // believes about the clipboard.
    Display* display = XOpenDisplay(nullptr);
    const Window owner = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
    XCloseDisplay(display);
    return owner;
}

// The process serving the clipboard (its window's _NET_WM_PID), 0 when nobody does or it does not say.
long clipboardOwnerPid() {
    Display* display = XOpenDisplay(nullptr);
    long pid = 0;
    const Window owner = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (owner != 0 &&
        XGetWindowProperty(display, owner, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data) {
        // Format 32 data arrives as C longs, hence the cast. If the property is missing or has
        // another type, count is 0 and pid stays 0.
        if (count == 1)
            pid = *reinterpret_cast<const long*>(data);
        XFree(data);
    }
    XCloseDisplay(display);
    return pid;
}

// The keeper is our child here (the application's, which has ended, in real use): reaped once it exits.
bool exited(long pid) {
    // waitpid returns 0 while the child runs and its pid once it has ended. That call also reaps
    // it, so a later one returns -1: this is true at most once per process, and waitUntil has to
    // stop at the first true.
    return ::waitpid(pid_t(pid), nullptr, WNOHANG) == pid_t(pid);
}

TEST(LinuxClipboard, SavesEveryFormatAndWritesThemBackOverAnotherCopy) {
    X11Clipboard clipboard;
    // The escape \x01 ends before the r, so the private format is a control byte followed by
    // "raw". It shows that bytes survive which no text conversion would produce.
    auto owner = ownElsewhere(
        {"text/plain=plain words", "text/html=<b>rich</b> words", "application/x-lumetra-test=\x01raw"});
    ASSERT_TRUE(waitUntil([&] { return clipboardTargets().contains("text/html"); }));

    const int64_t before = clipboard.changeCount();
    const auto snapshot = clipboard.save();
    // Three formats of one copy count as one item.
    EXPECT_EQ(snapshot.items, 1);
    EXPECT_EQ(snapshot.changeCount, before);
    EXPECT_EQ(clipboard.savedChangeCount(), before);

    // Someone copies something else meanwhile; the restore still puts the saved item back.
    owner.reset();
    auto other = ownElsewhere({"text/plain=later copy"});
    EXPECT_GT(clipboard.changeCount(), before);

    auto restored = clipboard.restore();
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_EQ(restored.value(), "restored");
    EXPECT_FALSE(clipboard.hasSnapshot());
    // Restoring uses the snapshot up: the saved count falls back to -1, which stands for no
    // snapshot.
    EXPECT_EQ(clipboard.savedChangeCount(), -1);

    EXPECT_EQ(clipboardRead("text/html").out, "<b>rich</b> words");
    EXPECT_EQ(clipboardRead("application/x-lumetra-test").out, "\x01raw");
    EXPECT_EQ(clipboardRead("UTF8_STRING").out, "plain words");
    const QStringList targets = clipboardTargets();
    // Qt adds these targets itself when it serves a clipboard on X11, so putting back the saved
    // list unfiltered would name them twice.
    for (const char* meta : {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS"})
        EXPECT_LE(targets.count(meta), 1) << meta << " advertised twice: " << targets.join(' ').toStdString();

    // A second restore finds no snapshot and leaves the clipboard alone.
    auto again = clipboard.restore();
    ASSERT_TRUE(again.ok());
    // Having nothing to restore is a success with its own word, not an error.
    EXPECT_EQ(again.value(), "empty");
    EXPECT_EQ(clipboardRead("text/html").out, "<b>rich</b> words");
}

TEST(LinuxClipboard, LargeDataComesInChunksAndGoesBackWhole) {
    X11Clipboard clipboard;
    // Bigger than one property write: xclip hands it over incrementally.
    QByteArray big(6 * 1024 * 1024, 'x');
    // Every 4096th byte gets the next letter (a at 0, b at 4096, a again at 106496), so a lost or
    // swapped chunk is likely to show up in the comparison, which a run of x alone would hide.
    for (int i = 0; i < big.size(); i += 4096)
        big[i] = char('a' + (i / 4096) % 26);
    // With -quiet xclip stays in the foreground, so this Client is the process that owns the data.
    Client owner(QStringLiteral("xclip"),
                 {"-selection", "clipboard", "-quiet", "-i", "-t", "application/x-big"}, {}, big);
    ASSERT_TRUE(waitUntil([] { return clipboardTargets().contains("application/x-big"); }));
    EXPECT_EQ(clipboard.save().items, 1);
    // Takes the clipboard away from xclip, so what is read back after the restore has to come from
    // the snapshot.
    clipboard.writeText("meanwhile");
    ASSERT_TRUE(clipboard.restore().ok());
    const auto back = clipboardRead("application/x-big");
    EXPECT_EQ(back.out.size(), big.size());
    // Compared as a bool so that a mismatch does not print megabytes of data.
    EXPECT_TRUE(back.out == big);
}

TEST(LinuxClipboard, RestoreWithoutSaveLeavesTheClipboardUntouched) {
    X11Clipboard clipboard;
    auto owner = ownElsewhere({"text/plain=untouched"});
    const int64_t count = clipboard.changeCount();
    auto result = clipboard.restore();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), "empty");
    // An unchanged count proves that restore did not write at all, not merely that it wrote the
    // same text.
    EXPECT_EQ(clipboard.changeCount(), count);
    EXPECT_EQ(clipboardRead("UTF8_STRING").out, "untouched");
}

TEST(LinuxClipboard, AnEmptySnapshotRestoresToAnEmptyClipboard) {
    X11Clipboard clipboard;
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    ASSERT_TRUE(waitUntil([] { return clipboardTargets().isEmpty(); }));
    const auto snapshot = clipboard.save();
    // An empty clipboard still makes a snapshot. That is why the restore below answers "restored"
    // and clears the later copy, where a missing snapshot would answer "empty" and leave it.
    EXPECT_EQ(snapshot.items, 0);

    auto owner = ownElsewhere({"text/plain=copied after the save"});
    auto result = clipboard.restore();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), "restored");
    EXPECT_TRUE(waitUntil([] { return clipboardTargets().isEmpty(); }));
    // With no owner there is nothing to convert, so the reading tool must fail instead of
    // returning empty text.
    EXPECT_NE(clipboardRead("UTF8_STRING").exitCode, 0);
}

TEST(LinuxClipboard, TransientTextCarriesTheMarkersOtherClientsSee) {
    X11Clipboard clipboard;
    const int64_t before = clipboard.changeCount();
    ASSERT_TRUE(clipboard.writeTransient("Eu quero ir amanhã.").ok());
    // Our own write counts as a change, at once.
    EXPECT_EQ(clipboard.changeCount(), before + 1);

    const QStringList targets = clipboardTargets();
    for (const char* marker : {"org.nspasteboard.TransientType", "org.nspasteboard.AutoGeneratedType",
                               "x-kde-passwordManagerHint", "UTF8_STRING"})
        EXPECT_TRUE(targets.contains(marker))
            << marker << " missing from " << targets.join(' ').toStdString();
    // KDE's clipboard history skips entries whose hint has the value "secret", so the value
    // matters as well as the target's presence.
    EXPECT_EQ(clipboardRead("x-kde-passwordManagerHint").out, "secret");
    EXPECT_EQ(QString::fromUtf8(clipboardRead("UTF8_STRING").out), QStringLiteral("Eu quero ir amanhã."));
    EXPECT_EQ(clipboard.readText(), "Eu quero ir amanhã.");

    // An empty text is still one item with the markers.
    ASSERT_TRUE(clipboard.writeTransient("").ok());
    EXPECT_TRUE(clipboardTargets().contains("org.nspasteboard.TransientType"));
    EXPECT_EQ(clipboard.readText(), "");
}

TEST(LinuxClipboard, TransientTextWithANulIsRefusedAndChangesNothing) {
    X11Clipboard clipboard;
    auto owner = ownElsewhere({"text/plain=kept"});
    const int64_t count = clipboard.changeCount();
    // The explicit length keeps the bytes after the NUL; built from the literal alone, the string
    // would end at "ab". Positions count from 0, so the NUL is at 2.
    auto result = clipboard.writeTransient(std::string("ab\0cd", 5));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "nul byte found in provided data at position: 2");
    // The refusal has to come before the clipboard is touched: neither the count nor the other
    // client's text may change.
    EXPECT_EQ(clipboard.changeCount(), count);
    EXPECT_EQ(clipboardRead("UTF8_STRING").out, "kept");
}

TEST(LinuxClipboard, ChangeCountFollowsOtherClientsAndOwnWrites) {
    X11Clipboard clipboard;
    const int64_t start = clipboard.changeCount();
    auto xclip = runTool(QStringLiteral("xclip"), {"-selection", "clipboard", "-i", "-loops", "1"}, "x");
    (void)xclip;
    // xclip forks into the background with -loops: wait for its ownership to be seen.
    ASSERT_TRUE(waitUntil([&] { return clipboard.changeCount() >= start + 1; }));
    // The baseline is taken again once the foreign copy has been seen, so the +1 below measures
    // our own write alone.
    const int64_t afterForeign = clipboard.changeCount();
    clipboard.writeText("ours");
    EXPECT_EQ(clipboard.changeCount(), afterForeign + 1);
    EXPECT_EQ(clipboard.readText(), "ours");
    // Reading changes nothing.
    EXPECT_EQ(clipboard.changeCount(), afterForeign + 1);
}

TEST(LinuxClipboardAtExit, TheKeeperServesTheUsersContentUntilSomeoneElseCopies) {
    X11Clipboard clipboard;
    auto user = ownElsewhere({"text/plain=the user's words", "text/html=<i>the user's</i> words"});
    ASSERT_TRUE(waitUntil([&] { return clipboardTargets().contains("text/html"); }));
    // The exit comes in the middle of a paste: the correction is on the clipboard, the user's content in the
    // snapshot.
    ASSERT_EQ(clipboard.save().items, 1);
    ASSERT_TRUE(clipboard.writeTransient("the correction").ok());
    // With the first owner gone, the user's words can only come from the snapshot.
    user.reset();

    clipboard.keepAfterExit();
    EXPECT_FALSE(QGuiApplication::clipboard()->ownsClipboard());
    // The owner must have a known pid that is not ours, which shows that a separate process took
    // over and can outlive this one.
    const long keeper = clipboardOwnerPid();
    ASSERT_GT(keeper, 0);
    EXPECT_NE(keeper, long(::getpid()));
    EXPECT_EQ(clipboardRead("UTF8_STRING").out, "the user's words");
    // The text is asked for under both X text names. It is plain ASCII, so the Latin-1 STRING and
    // the UTF-8 form have the same bytes.
    EXPECT_EQ(clipboardRead("STRING").out, "the user's words");
    EXPECT_EQ(clipboardRead("text/html").out, "<i>the user's</i> words");
    // The marker came with the correction. Finding it here would mean the keeper had taken the
    // clipboard's current content instead of the snapshot.
    EXPECT_FALSE(clipboardTargets().contains("org.nspasteboard.TransientType"));
    // Being read several times must not end the keeper; only the next copy, just below, does.
    EXPECT_FALSE(exited(keeper));

    auto later = ownElsewhere({"text/plain=copied later"});
    EXPECT_TRUE(waitUntil([&] { return exited(keeper); }));
    EXPECT_EQ(clipboardRead("UTF8_STRING").out, "copied later");
}

TEST(LinuxClipboardAtExit, TheKeeperHandsLargeDataOverInChunks) {
    X11Clipboard clipboard;
    QByteArray big(3 * 1024 * 1024, 'y');
    // The letters repeat every 26000 bytes, a period that does not line up with chunks whose size
    // is a power of two, so swapped chunks would not look alike.
    for (int i = 0; i < big.size(); i += 1000)
        big[i] = char('a' + (i / 1000) % 26);
    {
        Client owner(QStringLiteral("xclip"),
                     {"-selection", "clipboard", "-quiet", "-i", "-t", "application/x-big"}, {}, big);
        ASSERT_TRUE(waitUntil([] { return clipboardTargets().contains("application/x-big"); }));
        ASSERT_EQ(clipboard.save().items, 1);
    }
    // Restoring first makes the data our own clipboard content and uses up the snapshot.
    // keepAfterExit therefore hands over what is on the clipboard, where the test above had it
    // hand over a snapshot.
    ASSERT_TRUE(clipboard.restore().ok());
    clipboard.keepAfterExit();
    const long keeper = clipboardOwnerPid();
    ASSERT_GT(keeper, 0);
    const auto back = clipboardRead("application/x-big");
    EXPECT_EQ(back.out.size(), big.size());
    EXPECT_TRUE(back.out == big);
    auto later = ownElsewhere({"text/plain=copied later"});
    EXPECT_TRUE(waitUntil([&] { return exited(keeper); }));
}

TEST(LinuxClipboardAtExit, AClipboardManagerTakesItWhenOneRunsAndTheKeeperWhenItFails) {
    struct Case {
        const char* mode;
        bool managerKeepsIt;
    };
    // In "silent" mode the manager does not answer the request at all, so keepAfterExit has to
    // stop waiting by itself before the keeper can take over.
    for (const Case& c : {Case{"save", true}, Case{"refuse", false}, Case{"silent", false}}) {
        X11Clipboard clipboard;
        Client manager(QStringLiteral(LUMETRA_X11_CLIPBOARD_MANAGER), {c.mode});
        ASSERT_FALSE(manager.waitForLine("READY").isNull()) << c.mode;
        // A copy the user asked for (the popup's copy button).
        clipboard.writeText("copied from the popup");

        clipboard.keepAfterExit();
        const long owner = clipboardOwnerPid();
        // Comparing the two truth values checks both directions: the manager owns the clipboard in
        // "save" mode, and does not own it in the others.
        EXPECT_EQ(owner == manager.pid(), c.managerKeepsIt) << c.mode;
        EXPECT_NE(owner, long(::getpid())) << c.mode;
        if (c.managerKeepsIt) {
            EXPECT_TRUE(manager.lastLine("SAVED").contains("UTF8_STRING")) << c.mode;
        }
        EXPECT_EQ(clipboardRead("UTF8_STRING").out, "copied from the popup") << c.mode;
        auto later = ownElsewhere({"text/plain=copied later"});
        // Only the keeper ends when it loses the clipboard. The manager prints LOST and goes on
        // with its loop, so waiting for its exit would time out.
        if (!c.managerKeepsIt) {
            EXPECT_TRUE(waitUntil([&] { return exited(owner); })) << c.mode;
        }
    }
}

TEST(LinuxClipboardAtExit, NothingIsKeptThatIsNotOursOrOnlyOurTransientText) {
    {
        X11Clipboard clipboard;
        auto other = ownElsewhere({"text/plain=another application's"});
        const Window owner = clipboardOwner();
        ASSERT_NE(owner, Window(0));
        clipboard.keepAfterExit();
        // The same window before and after means the clipboard was not taken from the other
        // application.
        EXPECT_EQ(clipboardOwner(), owner);
        EXPECT_EQ(clipboardRead("UTF8_STRING").out, "another application's");
    }
    {
        X11Clipboard clipboard;
        // There is no user content behind this text, so handing it to a keeper would make a
        // correction outlast the application.
        ASSERT_TRUE(clipboard.writeTransient("a correction without a snapshot").ok());
        clipboard.keepAfterExit();
        // Qt still owns it: no keeper took it.
        EXPECT_TRUE(QGuiApplication::clipboard()->ownsClipboard());
    }
}

} // namespace
