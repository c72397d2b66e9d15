/*
 * Checks the settings store through its typed load and save, its generic get and set by key, and
 * all(), using a settings.json in a scratch directory. Reads fall back to a default for a value
 * that is absent or unsuitable, while a file that cannot be parsed as an object makes reads and
 * writes fail and stays untouched. Writes go to disk at once, keep keys the store does not know,
 * and are announced through onChanged. The parsed file is kept in memory and reused until its size
 * or time changes.
 */
#include "core/app/settings_store.hpp"
#include "core/base/log.hpp"
#include "support/test_support.hpp"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

using namespace lumetra;
using namespace lumetra::app;
using lumetra::test::readFile;
using lumetra::test::ScratchDir;
using lumetra::test::writeFile;
using nlohmann::json;

namespace {

// The full object that all() must return when nothing is stored. The comparison is exact, so a new
// setting or a changed default has to be entered here as well. Null stands for an optional setting
// without a value, which load returns as nullopt.
const json kDefaults{{"hotkey", "CommandOrControl+Shift+C"},
                     {"lookupHotkey", "CommandOrControl+Shift+E"},
                     {"chatAction", "ask"},
                     {"provider", "openrouter"},
                     {"model", "google/gemini-3-flash-preview"},
                     {"interfaceLanguage", nullptr},
                     {"showPopup", true},
                     {"autoPaste", true},
                     {"preferOwnKey", false},
                     {"autoCheckUpdates", true},
                     {"autoDownloadUpdates", true},
                     {"autoApplyUpdates", false},
                     {"dismissedUpdateVersion", nullptr},
                     {"terminalApps", json::array()},
                     {"localBaseUrl", "http://127.0.0.1:11434/v1"},
                     {"localModel", ""},
                     {"localTimeoutSeconds", 120}};

// Collects log messages for as long as it lives. The sink is shared by the whole process and holds
// a pointer to this object, so the destructor has to remove it; otherwise later logging would
// write into a dead object. For the same reason it must not be copied or moved.
struct CapturedLog {
    std::vector<std::pair<LogLevel, std::string>> lines;
    CapturedLog() {
        setLogSink([this](LogLevel level, std::string_view, std::string_view message) {
            // The message arrives as a view, so it is copied to remain valid after the call.
            lines.emplace_back(level, std::string(message));
        });
    }
    ~CapturedLog() { setLogSink(nullptr); }
};

} // namespace

TEST(SettingsStore, FreshInstallationReadsEveryDefault) {
    ScratchDir dir;
    SettingsStore store(dir.path());
    EXPECT_EQ(store.all().value(), kDefaults);
    EXPECT_EQ(store.load(setting::hotkey).value(), "CommandOrControl+Shift+C");
    EXPECT_EQ(store.load(setting::lookupHotkey).value(), "CommandOrControl+Shift+E");
    EXPECT_EQ(store.load(setting::chatAction).value(), "ask");
    EXPECT_EQ(store.load(setting::provider).value(), "openrouter");
    EXPECT_EQ(store.load(setting::model).value(), "google/gemini-3-flash-preview");
    EXPECT_EQ(store.load(setting::interfaceLanguage).value(), std::nullopt);
    EXPECT_TRUE(store.load(setting::showPopup).value());
    EXPECT_TRUE(store.load(setting::autoPaste).value());
    EXPECT_FALSE(store.load(setting::preferOwnKey).value());
    EXPECT_TRUE(store.load(setting::autoCheckUpdates).value());
    EXPECT_TRUE(store.load(setting::autoDownloadUpdates).value());
    EXPECT_FALSE(store.load(setting::autoApplyUpdates).value());
    EXPECT_EQ(store.load(setting::localBaseUrl).value(), "http://127.0.0.1:11434/v1");
    EXPECT_EQ(store.load(setting::localModel).value(), "");
    EXPECT_EQ(store.load(setting::localTimeoutSeconds).value(), 120);
    EXPECT_EQ(store.load(setting::dismissedUpdateVersion).value(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(store.path())); // reading creates nothing
}

TEST(SettingsStore, NullWrongTypesAndUnknownChoicesReadAsDefaults) {
    ScratchDir dir;
    // Each bad value falls back by itself, without failing the file or its neighbours: null, a
    // string for a boolean, a choice that is not offered, a number for a string. preferOwnKey is
    // the one good value among them.
    writeFile(dir.file("settings.json"), R"({"hotkey": null, "showPopup": null, "autoPaste": "yes",
        "chatAction": "shout", "interfaceLanguage": "de", "model": 3, "preferOwnKey": true,
        "terminalApps": ["sakura", 4]})");
    SettingsStore store(dir.path());
    EXPECT_EQ(store.load(setting::hotkey).value(), "CommandOrControl+Shift+C");
    EXPECT_TRUE(store.load(setting::showPopup).value());
    EXPECT_TRUE(store.load(setting::autoPaste).value());
    EXPECT_EQ(store.load(setting::chatAction).value(), "ask");
    EXPECT_EQ(store.load(setting::interfaceLanguage).value(), std::nullopt);
    EXPECT_EQ(store.load(setting::model).value(), "google/gemini-3-flash-preview");
    EXPECT_TRUE(store.load(setting::preferOwnKey).value()); // a valid stored value wins
    // One element of the wrong type discards the whole list; "sakura" is not rescued from it.
    EXPECT_TRUE(store.load(setting::terminalApps).value().empty());
    // The bad values still in the file do not block a write to it.
    ASSERT_TRUE(store.set("terminalApps", json{"sakura", "cool-retro-term"}));
    EXPECT_EQ(store.load(setting::terminalApps).value(),
              (std::vector<std::string>{"sakura", "cool-retro-term"}));
    // The accepted choices must survive a save and a load, so that the fallback seen above for
    // "shout" does not swallow a valid one.
    for (const char* action : {"ask", "translate", "check"}) {
        ASSERT_TRUE(store.save(setting::chatAction, action));
        EXPECT_EQ(store.load(setting::chatAction).value(), action);
    }
}

TEST(SettingsStore, EveryWriteIsOnDiskAndSeenByAnotherInstance) {
    ScratchDir dir;
    // A key the store does not know, put there first so that all the writes below have to carry it
    // along.
    writeFile(dir.file("settings.json"), R"({"futureKey": [1, 2]})");
    SettingsStore first(dir.path());
    // Built before the writes but not read until they are done, so what it returns can only have
    // come through the file.
    SettingsStore second(dir.path()); // as another window would read it
    ASSERT_TRUE(first.save(setting::hotkey, "Control+Alt+K"));
    ASSERT_TRUE(first.save(setting::lookupHotkey, "Control+Alt+L"));
    ASSERT_TRUE(first.save(setting::provider, "openrouter"));
    ASSERT_TRUE(first.save(setting::model, "x/y"));
    ASSERT_TRUE(first.save(setting::interfaceLanguage, "ru"));
    ASSERT_TRUE(first.save(setting::showPopup, false));
    ASSERT_TRUE(first.save(setting::autoPaste, false));
    ASSERT_TRUE(first.save(setting::preferOwnKey, true));
    ASSERT_TRUE(first.save(setting::autoCheckUpdates, false));
    ASSERT_TRUE(first.save(setting::autoDownloadUpdates, false));
    ASSERT_TRUE(first.save(setting::autoApplyUpdates, true));
    ASSERT_TRUE(first.save(setting::dismissedUpdateVersion, "0.8.0"));
    ASSERT_TRUE(first.save(setting::chatAction, "check"));
    // The generic set must end up in the same file as the typed save; the typed loads below read
    // these values back.
    ASSERT_TRUE(first.set("localBaseUrl", "http://127.0.0.1:8080/v1"));
    ASSERT_TRUE(first.set("localModel", "qwen2.5:7b"));
    ASSERT_TRUE(first.set("localTimeoutSeconds", 300));

    // terminalApps was never written and shows its default. futureKey is absent, because all()
    // reports only known settings even though the file holds more.
    const json expected{{"hotkey", "Control+Alt+K"},
                        {"lookupHotkey", "Control+Alt+L"},
                        {"chatAction", "check"},
                        {"provider", "openrouter"},
                        {"model", "x/y"},
                        {"interfaceLanguage", "ru"},
                        {"showPopup", false},
                        {"autoPaste", false},
                        {"preferOwnKey", true},
                        {"autoCheckUpdates", false},
                        {"autoDownloadUpdates", false},
                        {"autoApplyUpdates", true},
                        {"dismissedUpdateVersion", "0.8.0"},
                        {"terminalApps", json::array()},
                        {"localBaseUrl", "http://127.0.0.1:8080/v1"},
                        {"localModel", "qwen2.5:7b"},
                        {"localTimeoutSeconds", 300}};
    EXPECT_EQ(second.all().value(), expected);
    EXPECT_EQ(second.load(setting::localModel).value(), "qwen2.5:7b");
    EXPECT_EQ(second.load(setting::localTimeoutSeconds).value(), 300);
    EXPECT_EQ(second.load(setting::interfaceLanguage).value(), "ru");
    EXPECT_EQ(second.load(setting::dismissedUpdateVersion).value(), "0.8.0");
    auto onDisk = json::parse(readFile(dir.file("settings.json")));
    EXPECT_EQ(onDisk["futureKey"], json({1, 2})); // keys of other versions survive
    EXPECT_EQ(onDisk["model"], "x/y");
}

TEST(SettingsStore, InvalidFileIsKeptAndEveryAccessFails) {
    // In order: JSON that breaks off, two valid documents that are not objects, and a number too
    // large for a double. None of them may be taken for an empty file.
    for (const std::string content : {"{\"hotkey\": ", "[1, 2]", "\"text\"", "{\"hotkey\": 1e400}"}) {
        ScratchDir dir;
        writeFile(dir.file("settings.json"), content);
        SettingsStore store(dir.path());
        auto read = store.load(setting::hotkey);
        ASSERT_FALSE(read.ok()) << content;
        // The message has to name the file, so that a user can find what needs repair.
        EXPECT_NE(read.error().find("settings.json"), std::string::npos) << read.error();
        EXPECT_FALSE(store.load(setting::showPopup).ok());
        EXPECT_FALSE(store.all().ok());
        EXPECT_FALSE(store.save(setting::model, "x").ok());
        EXPECT_FALSE(store.set("autoPaste", false).ok());
        // The failed writes above must leave the bytes as they were. Starting again from defaults
        // would destroy settings that could still be repaired by hand.
        EXPECT_EQ(readFile(dir.file("settings.json")), content);
    }
}

TEST(SettingsStore, EmptyFileHoldsNoSettings) {
    ScratchDir dir;
    // Only white space counts as no settings, unlike the broken contents in the test above, so
    // reading gives defaults and writing works.
    writeFile(dir.file("settings.json"), "  \n");
    SettingsStore store(dir.path());
    EXPECT_EQ(store.all().value(), kDefaults);
    ASSERT_TRUE(store.save(setting::autoPaste, false));
    EXPECT_FALSE(store.load(setting::autoPaste).value());
}

TEST(SettingsStore, UnwritableLocationFailsTheWrite) {
    ScratchDir dir;
    // A regular file stands in the directory's place, so settings.json cannot be created beneath
    // it. This fails even for a user whom permission bits would not stop.
    writeFile(dir.file("blocked"), "a file where the data directory should be");
    SettingsStore store(dir.file("blocked"));
    EXPECT_FALSE(store.save(setting::model, "x").ok());
}

TEST(SettingsStore, GenericAccessChecksKeysAndTypes) {
    ScratchDir dir;
    SettingsStore store(dir.path());
    EXPECT_EQ(store.get("model").value(), "google/gemini-3-flash-preview");
    // An optional setting without a value comes back as a JSON null in a successful result, not as
    // an error.
    EXPECT_EQ(store.get("interfaceLanguage").value(), nullptr);
    // An unknown key is an error for reading and writing alike, with the key in the message.
    EXPECT_EQ(store.get("apiKey").error(), "unknown setting: apiKey");
    EXPECT_EQ(store.set("apiKey", "k").error(), "unknown setting: apiKey");

    struct Case {
        const char* key;
        json value;
        const char* error;
    };
    // Unlike reading, which replaces a bad value by the default, set refuses it and says what is
    // allowed. For the timeout, 9 and 901 lie just outside the range, 60.5 is not whole, and "60"
    // is not converted from text.
    for (const Case& c :
         {Case{"showPopup", "true", "setting showPopup must be a boolean"},
          Case{"model", false, "setting model must be a string"},
          Case{"chatAction", "shout", "setting chatAction must be one of ask, translate, check"},
          Case{"interfaceLanguage", "de", "setting interfaceLanguage must be one of en, ru"},
          Case{"terminalApps", json{"sakura", 1}, "setting terminalApps must be a list of strings"},
          Case{"terminalApps", "sakura", "setting terminalApps must be a list of strings"},
          Case{"localTimeoutSeconds", 9, "setting localTimeoutSeconds must be a whole number from 10 to 900"},
          Case{"localTimeoutSeconds", 901,
               "setting localTimeoutSeconds must be a whole number from 10 to 900"},
          Case{"localTimeoutSeconds", 60.5,
               "setting localTimeoutSeconds must be a whole number from 10 to 900"},
          Case{"localTimeoutSeconds", "60",
               "setting localTimeoutSeconds must be a whole number from 10 to 900"}}) {
        EXPECT_EQ(store.set(c.key, c.value).error(), c.error) << c.key;
    }
    // Values are checked before anything is written, so after all these refusals the file does not
    // even exist.
    EXPECT_FALSE(std::filesystem::exists(store.path()));

    ASSERT_TRUE(store.set("showPopup", false));
    EXPECT_EQ(store.get("showPopup").value(), false);
    ASSERT_TRUE(store.set("showPopup", nullptr)); // clears: back to the default
    EXPECT_EQ(store.get("showPopup").value(), true);
    // Clearing removes the key from the file instead of storing null.
    EXPECT_EQ(json::parse(readFile(store.path())).count("showPopup"), 0u);
    // The lower bound itself is allowed, while 9 was refused above.
    ASSERT_TRUE(store.set("localTimeoutSeconds", 10));
    EXPECT_EQ(store.load(setting::localTimeoutSeconds).value(), 10);
    // Catches a key that was added to the store but not to the expected defaults, or the other way
    // round.
    EXPECT_EQ(SettingsStore::keys().size(), kDefaults.size());
}

TEST(SettingsStore, WritesAreLoggedOnTheirChannelsAndAnnounced) {
    ScratchDir dir;
    SettingsStore store(dir.path());
    std::vector<std::pair<std::string, json>> changes;
    // The callback is set before the first save, so the list holds the announcements from the
    // start, in order.
    store.onChanged = [&](const std::string& key, const json& value) { changes.emplace_back(key, value); };
    CapturedLog log;
    ASSERT_TRUE(store.save(setting::model, "x/y"));
    ASSERT_TRUE(store.save(setting::hotkey, "Control+K"));
    ASSERT_TRUE(store.save(setting::lookupHotkey, "Control+L"));
    ASSERT_TRUE(store.save(setting::chatAction, "translate"));
    ASSERT_TRUE(store.save(setting::showPopup, false));
    // The save has to succeed for the set to run at all. The set then fails, as the number 1 is
    // not a boolean, and must leave neither a log line nor an announcement.
    EXPECT_FALSE(store.save(setting::autoPaste, true) && store.set("autoPaste", 1));
    using Line = std::pair<LogLevel, std::string>;
    // Five lines for six successful saves: chatAction is announced but not logged. The two hotkeys
    // use a channel and wording of their own.
    EXPECT_EQ(log.lines, (std::vector<Line>{{LogLevel::Debug, "[settings] saved model: x/y"},
                                            {LogLevel::Debug, "[hotkey] saved: Control+K"},
                                            {LogLevel::Debug, "[hotkey] saved lookup: Control+L"},
                                            {LogLevel::Debug, "[settings] saved showPopup: false"},
                                            {LogLevel::Debug, "[settings] saved autoPaste: true"}}));
    // The six are model, hotkey, lookupHotkey, chatAction, showPopup and the first autoPaste,
    // which puts chatAction at index 3.
    ASSERT_EQ(changes.size(), 6u);
    EXPECT_EQ(changes[3], (std::pair<std::string, json>{"chatAction", "translate"}));
    EXPECT_EQ(changes[4], (std::pair<std::string, json>{"showPopup", false}));
}

TEST(SettingsStore, TheFileIsParsedOnceUntilItChangesOnDisk) {
    ScratchDir dir;
    const std::string path = dir.file("settings.json");
    writeFile(path, "{\"model\": ");
    SettingsStore store(dir.path());
    // A failed read must not be remembered, or the repaired file below would go on failing.
    EXPECT_FALSE(store.load(setting::model).ok());
    writeFile(path, R"({"model": "aaa/a", "futureKey": 1})");
    EXPECT_EQ(store.load(setting::model).value(), "aaa/a"); // fixed by hand: read again

    // Same size and time as what was read: the kept object answers, the file is not read again.
    const auto modified = std::filesystem::last_write_time(path);
    // The new model name has as many letters as the old one, so the size stays equal. The time is
    // put back after the write, since writing changes it.
    writeFile(path, R"({"model": "bbb/b", "futureKey": 1})");
    std::filesystem::last_write_time(path, modified);
    EXPECT_EQ(store.load(setting::model).value(), "aaa/a");
    // Changed on disk behind the store's back: seen, and kept by the next write with the keys it holds.
    std::filesystem::last_write_time(path, modified + std::chrono::seconds(1));
    EXPECT_EQ(store.load(setting::model).value(), "bbb/b");
    // The write must build on the file as it is now. Starting from the object read first would
    // bring back "aaa/a".
    ASSERT_TRUE(store.save(setting::showPopup, false));
    EXPECT_EQ(json::parse(readFile(path)),
              (json{{"model", "bbb/b"}, {"futureKey", 1}, {"showPopup", false}}));
    // The store also has to see its own write, not the object it kept from before.
    EXPECT_FALSE(store.load(setting::showPopup).value());
    // The object kept from the last write must not hide the damage: the file has changed, so it is
    // read again and the load fails.
    writeFile(path, "[1]"); // broken behind its back after a write of its own
    EXPECT_FALSE(store.load(setting::showPopup).ok());
}
