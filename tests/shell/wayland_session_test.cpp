// The session type and desktop read from the environment at start-up, what the view host runs on, and the
// compositor binding lines Settings shows.
#include "shell/platform/wayland/compositor_shortcuts.hpp"
#include "shell/platform/wayland/hotkey_delivery.hpp"
#include "shell/platform/wayland/session.hpp"

#include <gtest/gtest.h>

using namespace lumetra::shell::wayland_backend;

namespace {

// Builds process environments in memory from literal pairs, so that a result depends on the listed
// variables and not on the desktop running the tests. Most tests pass such an environment to
// detectSession, then check the Session it returns or what is derived from it: the log line, the
// view host's environment or the hotkey report. The binding line test skips detection and names
// the Desktop directly. The last test needs no session and checks that CompositorShortcuts
// remembers what was registered.
QProcessEnvironment environment(std::initializer_list<std::pair<const char*, const char*>> values) {
    QProcessEnvironment env;
    for (const auto& [name, value] : values)
        env.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    return env;
}

TEST(WaylandSession, DecidesTheSessionTypeAndDesktop) {
    // xDisplay is checked apart from the type because the two vary independently: a Wayland
    // session may also have an X display.
    struct Case {
        QProcessEnvironment env;
        SessionType type;
        Desktop desktop;
        bool xDisplay;
    };
    // The rows cover precedence and spelling. "Wayland" with a capital still counts, and GNOME is
    // found inside the colon-separated "ubuntu:GNOME". A socket or signature variable is enough to
    // name Sway, Hyprland or i3. An empty WAYLAND_DISPLAY counts as unset, so the last row is X11
    // through XDG_SESSION_TYPE, yet has no X display because DISPLAY is missing.
    const Case cases[] = {
        {environment({{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}), SessionType::X11, Desktop::Other,
         true},
        {environment({{"DISPLAY", ":1"}}), SessionType::X11, Desktop::Other, true},
        // A named Wayland display wins over what the session manager says.
        {environment({{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_SESSION_TYPE", "tty"}, {"SWAYSOCK", "/run/s"}}),
         SessionType::Wayland, Desktop::Sway, false},
        {environment(
             {{"XDG_SESSION_TYPE", "Wayland"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"DISPLAY", ":0"}}),
         SessionType::Wayland, Desktop::Gnome, true},
        {environment({{"WAYLAND_DISPLAY", "wayland-0"}, {"HYPRLAND_INSTANCE_SIGNATURE", "abc"}}),
         SessionType::Wayland, Desktop::Hyprland, false},
        {environment({{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}}),
         SessionType::Wayland, Desktop::Kde, false},
        {environment({{"DISPLAY", ":0"}, {"I3SOCK", "/run/i3"}}), SessionType::X11, Desktop::I3, true},
        {environment({{"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", "x11"}}), SessionType::X11,
         Desktop::Other, false},
    };
    for (const auto& c : cases) {
        const Session s = detectSession(c.env);
        // The rows have no names, so a failure is identified by the session's description.
        SCOPED_TRACE(describeSession(s));
        EXPECT_EQ(s.type, c.type);
        EXPECT_EQ(s.desktop, c.desktop);
        EXPECT_EQ(s.xDisplay, c.xDisplay);
    }
}

TEST(WaylandSession, TheLogLineNamesWhatItWasDecidedFrom) {
    // A missing variable is printed as "unset" rather than left out. XWayland is absent here
    // because DISPLAY is not given.
    EXPECT_EQ(
        describeSession(detectSession(environment({{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/s"}}))),
        "session: wayland (WAYLAND_DISPLAY=wayland-1, XDG_SESSION_TYPE=unset, desktop sway, XWayland "
        "absent)");
    // An X11 session's line has no XWayland part, even though DISPLAY is set.
    EXPECT_EQ(describeSession(detectSession(environment({{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}))),
              "session: x11 (WAYLAND_DISPLAY=unset, XDG_SESSION_TYPE=x11, desktop other)");
}

TEST(WaylandSession, TheViewHostRunsOnXWaylandWhereItExists) {
    const auto base = environment({{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":3"}, {"HOME", "/h"}});
    // The result is the given environment plus the platform choice, so HOME has to survive.
    // DISPLAY beside a Wayland display is what leads to xcb.
    const auto onXWayland = viewHostEnvironment(detectSession(base), base);
    EXPECT_EQ(onXWayland.value("QT_QPA_PLATFORM"), "xcb");
    EXPECT_EQ(onXWayland.value("HOME"), "/h");

    // With no X display, forcing xcb would keep Qt from starting, so the variable stays out. It
    // stays out on plain X11 too, where nothing needs overriding.
    const auto waylandOnly = environment({{"WAYLAND_DISPLAY", "wayland-1"}});
    EXPECT_FALSE(viewHostEnvironment(detectSession(waylandOnly), waylandOnly).contains("QT_QPA_PLATFORM"));
    const auto x11 = environment({{"DISPLAY", ":0"}});
    EXPECT_FALSE(viewHostEnvironment(detectSession(x11), x11).contains("QT_QPA_PLATFORM"));
}

TEST(CompositorShortcuts, BindingLinesForEachDesktop) {
    const std::vector<std::pair<std::string, std::string>> hotkeys{{"correct", "CommandOrControl+Shift+C"},
                                                                   {"lookup", "Alt+Super+F5"}};
    // Alt becomes Mod1 and Super becomes Mod4, the names bindsym understands. Letters are lowered
    // to their keysym, C to c, while F5 keeps its case. Lines follow the order of the hotkeys.
    EXPECT_EQ(bindingLines(Desktop::Sway, "lumetra", hotkeys),
              (std::vector<std::string>{"bindsym Ctrl+Shift+c exec lumetra action correct",
                                        "bindsym Mod1+Mod4+F5 exec lumetra action lookup"}));
    // The plus key is written as a word, since "+" already separates the parts of an accelerator.
    EXPECT_EQ(bindingLines(Desktop::I3, "/opt/lumetra", {{"correct", "Control+Plus"}}),
              (std::vector<std::string>{"bindsym Ctrl+plus exec /opt/lumetra action correct"}));
    // Hyprland puts spaces between modifiers and a comma before the key, and keeps the names ALT
    // and SUPER.
    EXPECT_EQ(bindingLines(Desktop::Hyprland, "lumetra", hotkeys),
              (std::vector<std::string>{"bind = CTRL SHIFT, c, exec, lumetra action correct",
                                        "bind = ALT SUPER, F5, exec, lumetra action lookup"}));
    // Desktops bound in their own settings dialogs have no configuration line; an unreadable accelerator
    // none.
    EXPECT_TRUE(bindingLines(Desktop::Gnome, "lumetra", hotkeys).empty());
    EXPECT_TRUE(bindingLines(Desktop::Other, "lumetra", hotkeys).empty());
    // Modifiers without a key give no line at all, not a partial one.
    EXPECT_TRUE(bindingLines(Desktop::Sway, "lumetra", {{"correct", "Control+Shift"}}).empty());
}

TEST(HotkeyDelivery, SaysHowTheHotkeysReachTheApplication) {
    // A JSON object iterates in key order, so "correct" comes before "lookup" in the lists
    // expected below.
    const nlohmann::json state{{"correct", "CommandOrControl+Shift+C"}, {"lookup", "Control+Alt+L"}};
    const auto x11 =
        hotkeyDelivery(detectSession(environment({{"DISPLAY", ":0"}})), {}, nullptr, state, "lumetra");
    // On X11 the application grabs the keys itself, so the report has no "lines" key, not merely
    // an empty list.
    EXPECT_EQ(x11["means"], "grab");
    EXPECT_FALSE(x11.contains("lines"));

    const auto sway =
        hotkeyDelivery(detectSession(environment({{"WAYLAND_DISPLAY", "w"}, {"SWAYSOCK", "/s"}})), {},
                       nullptr, state, "/opt/lumetra/bin/lumetra");
    EXPECT_EQ(sway["means"], "compositor");
    EXPECT_EQ(sway["portal"], "absent");
    EXPECT_EQ(sway["desktop"], "sway");
    // The executable path is copied into each line as given, so a binding works without the
    // program being on the PATH.
    EXPECT_EQ(sway["lines"],
              nlohmann::json::array({"bindsym Ctrl+Shift+c exec /opt/lumetra/bin/lumetra action correct",
                                     "bindsym Ctrl+Mod1+l exec /opt/lumetra/bin/lumetra action lookup"}));

    const auto gnome = hotkeyDelivery(
        detectSession(environment({{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "GNOME"}})), {},
        nullptr, state, "lumetra");
    EXPECT_EQ(gnome["means"], "compositor");
    // GNOME gets bare commands to enter in its own dialog. Here "lines" is present but empty,
    // unlike on X11.
    EXPECT_EQ(gnome["commands"], nlohmann::json::array({"lumetra action correct", "lumetra action lookup"}));
    EXPECT_TRUE(gnome["lines"].empty());
    EXPECT_FALSE(gnome.contains("gnome")) << "offered without GNOME's settings at hand";
}

TEST(CompositorShortcuts, KeepsTheAcceleratorsItIsGiven) {
    CompositorShortcuts shortcuts;
    bool fired = false;
    // The callback only sets a flag, which shows at the end that neither registering nor
    // unregistering calls it.
    ASSERT_TRUE(shortcuts.registerShortcut("Control+Shift+C", [&](bool) { fired = true; }).ok());
    EXPECT_TRUE(shortcuts.isRegistered("Control+Shift+C"));
    EXPECT_FALSE(shortcuts.isRegistered("Escape"));
    shortcuts.unregisterShortcut("Control+Shift+C");
    EXPECT_FALSE(shortcuts.isRegistered("Control+Shift+C"));
    EXPECT_FALSE(fired);
}

} // namespace
