// The assembled core: profiles reach the tray, the interface language reaches the tray texts, and
// a profile chosen in the tray menu becomes the active one.
#include "core/base/build_config.hpp"
#include "core/store/saved_words.hpp"
#include "core/text/learner_text.hpp"
#include "core_fixture.hpp"

#include <gtest/gtest.h>

using namespace lumetra;
using ipc::Json;

namespace {
struct AppCoreTest : ::testing::Test, test::CoreFixture {
    void SetUp() override {
        ASSERT_TRUE(buildCore());
        core->start();
    }
};
} // namespace

TEST_F(AppCoreTest, ProfilesDriveTheTrayMenu) {
    EXPECT_EQ(fake.tray.tooltip(), "Lumetra — Ready");
    const auto firstId =
        call("profiles.addProfile", {{"langCode", "de"}, {"level", "B1"}})["value"].get<int64_t>();
    ASSERT_TRUE(call("profiles.switchProfile", {{"id", firstId}})["ok"]);
    // One profile: no profile items in the menu, and the tooltip names it.
    EXPECT_FALSE(fake.tray.itemText("profile:" + std::to_string(firstId)));
    EXPECT_EQ(fake.tray.tooltip(), "Lumetra — Ready (DE · B1)");
    const Json second = call("profiles.addProfile", {{"langCode", "es"}, {"level", "A2"}});
    ASSERT_TRUE(second["ok"]) << second.dump();
    const auto otherId = second["value"].get<int64_t>();
    EXPECT_EQ(fake.tray.itemText("profile:" + std::to_string(firstId)), "\u2713 DE · B1");
    EXPECT_EQ(fake.tray.itemText("profile:" + std::to_string(otherId)), "  ES · A2");

    // Choosing the other profile in the tray switches to it.
    ASSERT_TRUE(fake.tray.choose("profile:" + std::to_string(otherId)));
    EXPECT_EQ(call("profiles.getState")["value"]["activeId"], otherId);
    EXPECT_EQ(fake.tray.itemText("profile:" + std::to_string(otherId)), "\u2713 ES · A2");
    // The active profile survives a restart through the shared web storage.
    ASSERT_TRUE(buildCore());
    core->start();
    EXPECT_EQ(call("profiles.getState")["value"]["activeId"], otherId);
}

TEST_F(AppCoreTest, ATrayProfileChoiceDuringPracticeAsksInTheMainWindowFirst) {
    const auto pt =
        call("profiles.addProfile", {{"langCode", "pt-PT"}, {"level", "B1"}})["value"].get<int64_t>();
    const auto es =
        call("profiles.addProfile", {{"langCode", "es"}, {"level", "A2"}})["value"].get<int64_t>();
    ASSERT_TRUE(call("profiles.switchProfile", {{"id", pt}})["ok"]);
    store::GapDetails details;
    details.translation = "house";
    store::saveVocabularyGap(core->store(), "casa", "pt-PT", details, pt, "pt-PT");
    ASSERT_TRUE(call("practice.open")["ok"]);
    const auto practice = [&] { return call("practice.getState")["value"]; };
    ASSERT_TRUE(test::waitUntil([&] { return practice()["active"] == true; })) << practice().dump();
    fake.windows.clearCalls();

    ASSERT_TRUE(fake.tray.choose("profile:" + std::to_string(es)));
    EXPECT_EQ(fake.windows.calls(), (std::vector<std::string>{"show main", "focus main"}));
    EXPECT_EQ(practice()["guard"]["pendingProfileId"], es);
    EXPECT_EQ(call("profiles.getState")["value"]["activeId"], pt) << "nothing switched before the answer";

    ASSERT_TRUE(call("practice.guard.confirm")["ok"]);
    ASSERT_TRUE(test::waitUntil([&] { return call("profiles.getState")["value"]["activeId"] == es; }));
    EXPECT_EQ(practice()["phase"], "summary");
}

TEST_F(AppCoreTest, InterfaceLanguageReachesTheTrayAndEveryWindow) {
    std::vector<std::string> events;
    channels.bus.addSink([&](const std::string& name, const Json& payload) {
        if (name == "interface-language-changed")
            events.push_back(payload.get<std::string>());
    });
    ASSERT_TRUE(call("i18n.setLanguage", {{"code", "ru-RU"}})["ok"]);
    EXPECT_EQ(events, std::vector<std::string>{"ru"});
    EXPECT_EQ(fake.tray.itemText("quit"), "Выход");
    EXPECT_EQ(call("settings.get", {{"key", "interfaceLanguage"}})["value"], "ru");
    EXPECT_EQ(call("i18n.getState")["value"]["language"], "ru");
}

TEST_F(AppCoreTest, UpdatesAndReportsAnswerTheMainWindowOnly) {
    // This build names no update key: the launch check at start looked for nothing.
    const Json updates = call("updates.getState");
    ASSERT_TRUE(updates["ok"]) << updates.dump();
    EXPECT_EQ(updates["value"]["status"], "idle");
    EXPECT_EQ(updates["value"]["currentVersion"], buildConfig().version);
    // Serve mode and the shell have no account yet: the report dialog shows its signed-out face.
    EXPECT_EQ(call("report.getState")["value"]["signedIn"], false);
    for (const char* name : {"updates.apply", "updates.check", "report.send", "report.open"}) {
        const Json refused = test::run(channels.registry.invoke(platform::WindowLabel::Logs, name, "{}"));
        EXPECT_FALSE(refused["ok"]) << name;
        const Json fromPopup = test::run(channels.registry.invoke(platform::WindowLabel::Popup, name, "{}"));
        EXPECT_FALSE(fromPopup["ok"]) << name;
    }
}

TEST_F(AppCoreTest, ANavigationAskedForBeforeTheMainPageExistsIsTheOneItShows) {
    // No page listens yet: the tray's Settings right after start.
    ASSERT_TRUE(fake.tray.choose("settings"));
    EXPECT_TRUE(fake.windows.isVisible(platform::WindowLabel::Main));
    // The page that starts then takes it, once.
    EXPECT_EQ(call("app.takeNavigation")["value"], "settings");
    EXPECT_EQ(call("app.takeNavigation")["value"], nullptr);
    // The latest one counts; the pipeline's "open Settings" takes the same path.
    ASSERT_TRUE(fake.tray.choose("history"));
    channels.bus.emit("navigate", Json{{"page", "settings"}});
    EXPECT_EQ(call("app.takeNavigation")["value"], Json({{"page", "settings"}}));
    // Only the main window's page takes it.
    EXPECT_FALSE(
        test::run(channels.registry.invoke(platform::WindowLabel::Popup, "app.takeNavigation", "{}"))["ok"]);
}

namespace {
// A core started on a platform the test has set up first (the fixture's starts before the test body).
struct StartedCore {
    test::ScratchDir dir;
    shell::Channels channels;
    std::unique_ptr<shell::AppCore> core;
    explicit StartedCore(platform::fake::FakePlatform& fake) {
        const auto paths = shell::Paths::under(QString::fromStdString(dir.path()));
        EXPECT_TRUE(paths.ensure());
        core = std::make_unique<shell::AppCore>(paths, fake.platform(), channels);
        core->start();
    }
};
} // namespace

TEST(AppCoreStart, WhereTheDesktopBindsTheKeysThePopupPromisesNoEscape) {
    for (const bool grabs : {true, false}) {
        platform::fake::FakePlatform fake;
        fake.shortcuts.grabs = grabs;
        StartedCore started(fake);
        const Json state =
            test::run(started.channels.registry.invoke(platform::WindowLabel::Popup, "popup.getState", "{}"));
        EXPECT_EQ(state["value"]["escapeCloses"], grabs) << state.dump();
        started.channels.bus.emit("popup-shown");
        // No key is claimed from the other applications where it would never be heard.
        EXPECT_EQ(fake.shortcuts.isRegistered("Escape"), grabs);
    }
}

TEST(AppCoreStart, AHotkeyPressReadiesThePopupAndStartsNoViewHost) {
    platform::fake::FakePlatform fake;
    StartedCore started(fake);
    EXPECT_EQ(fake.popup.prepares(), 0);
    ASSERT_TRUE(fake.shortcuts.trigger("CommandOrControl+Shift+C", true));
    EXPECT_EQ(fake.popup.prepares(), 1);
    // The core draws the popup: no page is made for it.
    for (auto label :
         {platform::WindowLabel::Main, platform::WindowLabel::Logs, platform::WindowLabel::Popup})
        EXPECT_FALSE(fake.windows.isPreloaded(label)) << platform::windowLabelName(label);
}

TEST(AppCoreStart, MissingPatternKeysAreFilledAfterTheStart) {
    test::ScratchDir dir;
    platform::fake::FakePlatform fake;
    shell::Channels channels;
    const auto paths = shell::Paths::under(QString::fromStdString(dir.path()));
    ASSERT_TRUE(paths.ensure());
    const std::string dbPath = (paths.config + "/lumetra.db").toStdString();
    constexpr int kRows = 450;
    {
        store::Store seed(dbPath);
        auto& db = seed.db();
        db.execute(
            "INSERT INTO language_profiles (lang_code, level, explanation_lang) VALUES ('de', 'B1', 'en')");
        db.execute(
            "INSERT INTO corrections (profile_id, original, corrected, perceived) VALUES (1, 'o', 'c', 'p')");
        db.execute(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $1) "
            "INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category, "
            "explanation) SELECT 1, 'a', 'Häuser ' || i, 'grammar', 'x' FROM n",
            {kRows});
        db.execute("UPDATE correction_errors SET pattern_key = NULL");
    }
    const auto missing = [&](shell::AppCore& core) {
        return core.store()
            .db()
            .selectOne("SELECT COUNT(*) AS n FROM correction_errors WHERE pattern_key IS NULL")["n"]
            .get<int>();
    };
    shell::AppCore core(paths, fake.platform(), channels);
    core.start();
    EXPECT_EQ(missing(core), kRows) << "the start itself scans nothing";
    ASSERT_TRUE(test::waitUntil([&] { return missing(core) == 0; }, 5000));
    EXPECT_EQ(core.store().db().selectOne("SELECT pattern_key AS k FROM correction_errors WHERE id = 1")["k"],
              text::computePatternKey("grammar", "Häuser 1", "de"));
}

// On a desktop without a notification service the hotkey flow's notice reaches the popup instead.
TEST_F(AppCoreTest, WithoutNotificationsTheHotkeyFlowsNoticesReachThePopup) {
    fake.notifications.available = false;
    const auto id =
        call("profiles.addProfile", {{"langCode", "pt-PT"}, {"level", "B1"}})["value"].get<int64_t>();
    ASSERT_TRUE(call("profiles.switchProfile", {{"id", id}})["ok"]);
    fake.keyboard.setSelection("Eu gosta muito de morar em Lisboa com a minha familia");
    // No credential is configured: the flow ends with a notice before any request.
    ASSERT_TRUE(fake.shortcuts.tap("CommandOrControl+Shift+C"));
    auto cardType = [&] {
        const auto& card = core->popupState().card();
        return card.is_object() ? card.value("type", "") : "";
    };
    ASSERT_TRUE(test::waitUntil([&] { return cardType() == "notice"; }));
    EXPECT_TRUE(fake.notifications.posted().empty());
    EXPECT_EQ(core->popupState().card()["payload"]["text"], "No API key configured. Set it in Settings.");
    EXPECT_TRUE(test::waitUntil([&] { return fake.popup.isVisible(); }));
}
