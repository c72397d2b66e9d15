/*
 * Checks the switch that starts the application with the desktop by writing or removing a desktop
 * entry file. The tests work on real files in a scratch folder, both directly and through the
 * registered commands, and compare the file, the reported state and the published states. They
 * also cover entries the desktop was told to skip, a folder that cannot be made, and the quoting
 * of the launcher path.
 */
#include "core/app/autostart.hpp"
#include "support/test_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>

using namespace lumetra;
using namespace lumetra::app;
using lumetra::test::readFile;
using lumetra::test::ScratchDir;
using lumetra::test::writeFile;
using nlohmann::json;

namespace {

// The callbacks capture this object's address, so it must stay where it was built. The folder, the
// list and the flag come before the switch, which is built from them.
struct AutostartFixture {
    ScratchDir dir;
    std::vector<json> published;
    bool trayMissing = false;
    Autostart autostart{AutostartDeps{dir.path() + "/config/autostart", "/usr/bin/lumetra",
                                      [this] { return trayMissing; },
                                      [this](const json& s) { published.push_back(s); }}};

    // Takes the way of a page's call: the arguments go in as text and the answer comes back as
    // JSON with "ok" and "value". The registry is new each time, so whatever lasts between calls
    // lives in the switch or on disk.
    json invoke(platform::WindowLabel caller, const std::string& name, const json& args = json::object()) {
        ipc::CommandRegistry registry;
        registerAutostartCommands(registry, autostart);
        return test::run(registry.invoke(caller, name, args.dump()));
    }
};

} // namespace

TEST(Autostart, SwitchingOnWritesTheEntryAndOffRemovesIt) {
    AutostartFixture f;
    EXPECT_FALSE(f.autostart.enabled());
    EXPECT_EQ(f.invoke(platform::WindowLabel::Main, "autostart.getState")["value"],
              (json{{"enabled", false}, {"trayNeedsExtension", false}}));

    // The folder does not exist yet: it is made.
    const json on = f.invoke(platform::WindowLabel::Main, "autostart.setEnabled", {{"enabled", true}});
    ASSERT_TRUE(on["ok"]) << on.dump();
    EXPECT_EQ(on["value"]["enabled"], true);
    const std::string path = f.dir.path() + "/config/autostart/dev.lumetra.app.desktop";
    EXPECT_EQ(f.autostart.entryPath(), path);
    const std::string entry = readFile(path);
    // Searching backwards from position 0 can match at the very start alone, so this is a test for
    // a prefix.
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
    // The line breaks on both sides make each match a whole line; without the leading one, "Exec="
    // would also be found inside "TryExec=".
    for (const char* line :
         {"\nType=Application\n", "\nExec=/usr/bin/lumetra\n", "\nTryExec=/usr/bin/lumetra\n",
          "\nIcon=dev.lumetra.app\n", "\nX-GNOME-Autostart-enabled=true\n"})
        EXPECT_NE(entry.find(line), std::string::npos) << line;
    // One publication so far: asking for the state must not publish, changing it must.
    ASSERT_EQ(f.published.size(), 1u);
    EXPECT_EQ(f.published.back()["enabled"], true);

    ASSERT_TRUE(f.autostart.setEnabled(false));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(f.autostart.enabled());
    EXPECT_EQ(f.published.back()["enabled"], false);
    // Off again, with nothing to remove, is no failure.
    EXPECT_TRUE(f.autostart.setEnabled(false));

    // Only the main window may change it.
    EXPECT_FALSE(f.invoke(platform::WindowLabel::Popup, "autostart.setEnabled", {{"enabled", true}})["ok"]);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Autostart, AnEntryTheDesktopWasToldToSkipCountsAsOffUntilSwitchedOnAgain) {
    // Either line alone must count as off. Each round has a fixture of its own, so no file is left
    // over from the round before.
    for (const std::string skip : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        AutostartFixture f;
        // The entry is written by hand here, before the switch has had a reason to make its
        // folder.
        std::filesystem::create_directories(f.dir.path() + "/config/autostart");
        writeFile(f.autostart.entryPath(),
                  "[Desktop Entry]\nType=Application\nExec=/old/lumetra\n" + skip + "\n");
        // The file exists, so its mere presence must not be taken for on; the content decides.
        EXPECT_FALSE(f.autostart.enabled()) << skip;
        ASSERT_TRUE(f.autostart.setEnabled(true));
        EXPECT_TRUE(f.autostart.enabled()) << skip;
        // Switching on must put the current launcher into the entry, which until now named an old
        // one.
        EXPECT_NE(readFile(f.autostart.entryPath()).find("\nExec=/usr/bin/lumetra\n"), std::string::npos);
    }
}

TEST(Autostart, AFolderThatCannotBeMadeFailsAndLeavesTheSwitchOff) {
    AutostartFixture f;
    // An ordinary file in the place of the parent folder blocks its creation for any user, whereas
    // withdrawn permissions would not stop root.
    writeFile(f.dir.path() + "/config", "a file where the folder would be");
    const auto result = f.autostart.setEnabled(true);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("could not write"), std::string::npos) << result.error();
    EXPECT_FALSE(f.autostart.enabled());
    // The failed attempt publishes as well, and what it publishes is the state as it really is:
    // off.
    ASSERT_EQ(f.published.size(), 1u);
    EXPECT_EQ(f.published.back()["enabled"], false);
    const json answer = f.invoke(platform::WindowLabel::Main, "autostart.setEnabled", {{"enabled", true}});
    EXPECT_FALSE(answer["ok"]);
}

TEST(Autostart, TheTrayNoteFollowsTheDesktop) {
    AutostartFixture f;
    // The flag is asked for on each snapshot, so a change shows without building a new switch.
    f.trayMissing = true;
    EXPECT_EQ(f.autostart.snapshot()["trayNeedsExtension"], true);
    f.trayMissing = false;
    EXPECT_EQ(f.autostart.snapshot()["trayNeedsExtension"], false);
}

TEST(AutostartEntry, TheLauncherPathIsWrittenAsOneExecArgument) {
    // An empty exec marks a launcher for which no entry may be produced.
    struct Case {
        const char* why;
        std::string launcher;
        std::string exec; // empty: refused
        std::string tryExec;
    };
    // Two layers of escaping apply, first for the quoted argument and then for the entry's text
    // value. A quote becomes backslash and quote, then two backslashes and quote; one backslash
    // becomes two, then four. The C++ literals double each backslash once more. A percent sign is
    // doubled, as it would otherwise start a field code.
    const std::vector<Case> cases{
        {"a plain path as it is", "/home/ann/lumetra/build/bin/lumetra",
         "/home/ann/lumetra/build/bin/lumetra", "/home/ann/lumetra/build/bin/lumetra"},
        {"a space quotes the argument", "/home/ann/My Apps/lumetra", "\"/home/ann/My Apps/lumetra\"",
         "/home/ann/My Apps/lumetra"},
        {"quote, backquote and dollar escaped inside the quotes, the backslash escaped again",
         "/a\"b`c$d/lumetra", "\"/a\\\\\"b\\\\`c\\\\$d/lumetra\"", "/a\"b`c$d/lumetra"},
        {"a backslash takes four", "/a\\b/lumetra", "\"/a\\\\\\\\b/lumetra\"", "/a\\\\b/lumetra"},
        {"a percent sign is no field code", "/100%/lumetra", "\"/100%%/lumetra\"", "/100%/lumetra"},
        {"a line break cannot be written", "/a\nb/lumetra", "", ""},
    };
    for (const auto& c : cases) {
        const auto entry = autostartEntry(c.launcher);
        if (c.exec.empty()) {
            EXPECT_FALSE(entry) << c.why;
            // A refused launcher has no entry text to look into.
            continue;
        }
        ASSERT_TRUE(entry) << c.why;
        // The line breaks make this compare the whole value, so a missing quote or an extra
        // character at the end fails too.
        EXPECT_NE(entry.value().find("\nExec=" + c.exec + "\n"), std::string::npos) << c.why << "\n"
                                                                                    << entry.value();
    }
}
