// Which windows are terminal emulators, and which of them copy with Control+Shift+C.
#include "core/hotkey/terminal_apps.hpp"

#include <gtest/gtest.h>

using namespace lumetra::hotkey;

// The names are compared without regard to case, and a dotted id can match by its last part:
// org.example.Sakura fits the extra name "sakura".
TEST(TerminalApps, WindowClassesAreMatchedByName) {
    struct Case {
        // On X11 the instance and the class name of the window, on Wayland the application id
        // alone. Empty when nothing is known of the window, which must not count as a terminal.
        std::vector<std::string> windowClass;
        // Names that count as terminals on top of the built-in ones. Sakura is not built in, so it
        // is a terminal only in the cases that list it here.
        std::vector<std::string> extra;
        bool terminal;
    };
    for (const Case& c : {
             Case{{"xterm", "XTerm"}, {}, true},
             Case{{"uxterm", "UXTerm"}, {}, true},
             Case{{"konsole", "konsole"}, {}, true},
             Case{{"Alacritty", "Alacritty"}, {}, true},
             Case{{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"}, {}, true},
             Case{{"st-256color", "st-256color"}, {}, true},
             Case{{"urxvt", "URxvt"}, {}, true},
             Case{{"foot", "foot"}, {}, true},
             Case{{"xfce4-terminal", "Xfce4-terminal"}, {}, true},
             // Wayland application ids.
             Case{{"org.gnome.Terminal"}, {}, true},
             Case{{"org.gnome.Console"}, {}, true},
             Case{{"org.kde.konsole"}, {}, true},
             Case{{"footclient"}, {}, true},
             Case{{"com.gexperts.Tilix"}, {}, true},
             Case{{"org.gnome.TextEditor"}, {}, false},
             Case{{"org.example.Sakura"}, {"sakura"}, true},
             Case{{"chromium", "Chromium"}, {}, false},
             Case{{"stellarium", "Stellarium"}, {}, false}, // "st" as a prefix of a word is not st
             Case{{"lumetra_x11_text_app", "Lumetra_x11_text_app"}, {}, false},
             Case{{}, {}, false},
             Case{{"sakura", "Sakura"}, {}, false},
             Case{{"sakura", "Sakura"}, {"SAKURA"}, true},
             Case{{"chromium", "Chromium"}, {""}, false},
         }) {
        // Calling front() on an empty vector is undefined, so the case without a class needs a
        // name of its own.
        const std::string name = c.windowClass.empty() ? "(none)" : c.windowClass.front();
        EXPECT_EQ(isTerminalApp(c.windowClass, c.extra), c.terminal) << name;
    }
}

// Being a terminal is not enough: xterm, uxterm and urxvt are terminals in the test above, yet the
// answer here is no. A terminal added to the first list therefore needs its own decision here.
TEST(TerminalApps, OnlyTerminalsWhoseCopyKeyIsControlShiftCGetIt) {
    struct Case {
        // There is no list of extra names for this question, so sakura stays false.
        std::vector<std::string> windowClass;
        bool copies;
    };
    for (const Case& c : {
             Case{{"gnome-terminal-server", "Gnome-terminal"}, true},
             Case{{"konsole", "konsole"}, true},
             Case{{"kitty", "kitty"}, true},
             Case{{"Alacritty", "Alacritty"}, true},
             Case{{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"}, true},
             Case{{"st-256color", "st-256color"}, true},
             Case{{"org.gnome.Terminal"}, true},
             Case{{"org.kde.konsole"}, true},
             Case{{"foot"}, true},
             Case{{"xterm", "XTerm"}, false},
             Case{{"uxterm", "UXTerm"}, false},
             Case{{"urxvt", "URxvt"}, false},
             Case{{"sakura", "Sakura"}, false},
             Case{{}, false},
         }) {
        const std::string name = c.windowClass.empty() ? "(none)" : c.windowClass.front();
        EXPECT_EQ(copiesWithControlShiftC(c.windowClass), c.copies) << name;
    }
}
