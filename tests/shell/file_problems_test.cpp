// The user hears about files that let them down: a database that cannot be opened (status, notification on
// the hotkey, the damaged file moved aside and kept byte for byte), and a settings file that cannot be read.
#include "core/base/log.hpp"
#include "core_fixture.hpp"

#include <QFile>
#include <filesystem>
#include <gtest/gtest.h>

using namespace lumetra;
using ipc::Json;

namespace {

// The marker keeps a file that cannot be opened from comparing equal to an empty one.
std::string readBytes(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("<missing>");
}

// Tests call this before a core has made its folders, so the parent is created here. The file
// closes when the function returns, which puts the bytes on disk before a core starts.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), qint64(bytes.size()));
}

struct FileProblemsTest : ::testing::Test, test::CoreFixture {
    std::vector<Json> databaseEvents;

    // The sink is added before any core exists, so events sent during start are recorded too.
    FileProblemsTest() {
        channels.bus.addSink([this](const std::string& name, const Json& payload) {
            if (name == "state:database")
                databaseEvents.push_back(payload);
        });
    }
    // Starting is left to each test, because the files or the blocked key must be in place before
    // the core first looks at them.
    void start() {
        ASSERT_TRUE(buildCore());
        core->start();
    }
    std::string database() const { return dir.file("config/lumetra.db"); }
};

} // namespace

TEST_F(FileProblemsTest, ADamagedDatabaseIsShownAndCanBeMovedAside) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string truncated(4096, '\0');
    // The literal is 15 characters and a zero byte. The length 16 is passed because a string built
    // from the pointer alone would stop before that zero.
    truncated.replace(0, 16, std::string("SQLite format 3\0", 16)); // a header, then nothing that makes sense
    for (const Case& c :
         {Case{"not a database", "these are not the bytes of a database\n"}, Case{"truncated", truncated}}) {
        SCOPED_TRACE(c.name);
        // The core goes first so that it no longer uses the folder being removed. Removing the
        // folder also clears the first case's new database and moved-aside file before the second
        // case.
        core.reset();
        std::filesystem::remove_all(dir.path() + "/config");
        writeBytes(database(), c.bytes);
        databaseEvents.clear();
        // A new fake empties the posted list, so the count of one below covers this case alone.
        fake.notifications = {};
        start();

        const Json status = call("database.getStatus")["value"];
        EXPECT_EQ(status["problem"], "unavailable");
        EXPECT_FALSE(status["reason"].get<std::string>().empty());
        EXPECT_EQ(status["cause"], "damaged");
        EXPECT_EQ(status["path"], database());
        EXPECT_EQ(readBytes(database()), c.bytes);                        // never touched by the failed open
        EXPECT_TRUE(fake.windows.isVisible(platform::WindowLabel::Main)); // its screen comes forward

        // The hotkey says so instead of doing nothing.
        test::run(core->runHotkeyAction("correct"));
        ASSERT_EQ(fake.notifications.posted().size(), 1u);
        EXPECT_EQ(fake.notifications.posted()[0].body,
                  "Lumetra cannot open its database. Open the main window to see why and what to do.");

        ASSERT_TRUE(call("database.openFolder")["ok"]);
        EXPECT_EQ(fake.opener.opened().back(), "folder:" + dir.file("config"));

        const Json fresh = call("database.startFresh");
        ASSERT_TRUE(fresh["ok"]) << fresh.dump();
        const std::string aside = fresh["value"]["movedTo"];
        // Searching backwards from position 0 can match only at the very start, so this checks the
        // prefix and leaves the rest of the name open.
        EXPECT_EQ(aside.rfind(database() + ".damaged-", 0), 0u) << aside;
        EXPECT_EQ(readBytes(aside), c.bytes);
        // The same core answers here without a restart, so starting fresh must bring the database
        // and the profiles back in the running program.
        EXPECT_EQ(call("database.getStatus")["value"]["problem"], "none");
        EXPECT_EQ(call("profiles.getState")["value"]["ready"], true);
        ASSERT_FALSE(databaseEvents.empty());
        EXPECT_EQ(databaseEvents.back()["problem"], "none");
        // A healthy database is never replaced.
        EXPECT_FALSE(call("database.startFresh")["ok"]);
    }
}

TEST_F(FileProblemsTest, AnUnreadableSettingsFileIsLoggedOnceAndShown) {
    std::vector<std::string> warnings;
    // The sink must be set before start() to catch the warning. It counts only warnings with the
    // settings prefix, so other messages cannot upset the count of one.
    setLogSink([&](LogLevel level, std::string_view, std::string_view message) {
        if (level == LogLevel::Warn && message.rfind("[settings] ", 0) == 0)
            warnings.emplace_back(message);
    });
    // The JSON stops after the colon, so parsing must fail.
    writeBytes(dir.file("data/settings.json"), "{\"hotkey\": ");
    start();
    // The sink refers to the local list, so it is taken off before that list goes out of scope.
    setLogSink(nullptr);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("settings.json is not valid JSON"), std::string::npos) << warnings[0];
    const Json problem = call("settings.getProblem")["value"];
    ASSERT_TRUE(problem.is_string());
    EXPECT_NE(problem.get<std::string>().find("settings.json"), std::string::npos);
    EXPECT_EQ(readBytes(dir.file("data/settings.json")), "{\"hotkey\": ");

    // An empty object is valid JSON, and no restart follows, so the problem must clear in the
    // running core once the file can be read again.
    writeBytes(dir.file("data/settings.json"), "{}");
    EXPECT_TRUE(call("settings.getProblem")["value"].is_null());
}

TEST_F(FileProblemsTest, AHotkeyHeldByAnotherApplicationIsNotified) {
    // The key is blocked before start() because the notice is expected as soon as start() returns,
    // with no key pressed.
    fake.shortcuts.block("CommandOrControl+Shift+C");
    start();
    ASSERT_EQ(fake.notifications.posted().size(), 1u);
    EXPECT_EQ(
        fake.notifications.posted()[0].body,
        "The shortcut CommandOrControl+Shift+C is not active: another application holds it. Choose another "
        "one in Settings.");
    // The inactive shortcuts are keyed by action, not by key combination; "correct" is the action
    // name that runHotkeyAction takes in the database test.
    EXPECT_TRUE(call("hotkeys.getState")["value"]["inactive"].contains("correct"));
}
