// The main window comes forward by itself when there is no profile, and on the page's request.
#include "core_fixture.hpp"
#include "shell/ui_commands.hpp"

#include <gtest/gtest.h>

using namespace lumetra;
using nlohmann::json;

namespace {
// Builds a state:profiles payload with ids counted from 1. Starting from json::array() matters for
// zero profiles: the field is then an empty array, where a default json would be null.
json snapshot(bool ready, int profiles) {
    json list = json::array();
    for (int i = 0; i < profiles; ++i)
        list.push_back({{"id", i + 1}, {"langCode", "de"}, {"level", "B1"}, {"explanationLang", "en"}});
    return {{"ready", ready}, {"profiles", list}};
}

struct UiCommandsTest : ::testing::Test, test::CoreFixture {
    void SetUp() override {
        // The core has to exist before the commands are registered, and both come before
        // core->start(), so that a test can watch what the start itself does to the windows.
        ASSERT_TRUE(buildCore());
        shell::registerUiCommands(channels.registry, channels.bus, *fake.platform().windows);
    }
};
} // namespace

TEST(EntersOnboarding, OnlyTheStepIntoAReadyEmptyStoreCounts) {
    struct Case {
        std::optional<json> previous;
        json snapshot;
        bool enters;
    };
    // No previous snapshot counts as not having been in onboarding, so a first ready and empty one
    // enters it. Staying empty does not enter again, and an object without the fields, or with
    // "ready" as a string, is answered with false instead of an exception.
    const std::vector<Case> cases = {
        {std::nullopt, snapshot(true, 0), true},
        {std::nullopt, snapshot(false, 0), false},
        {std::nullopt, snapshot(true, 1), false},
        {snapshot(false, 0), snapshot(true, 0), true},
        {snapshot(true, 1), snapshot(true, 0), true},
        {snapshot(true, 0), snapshot(true, 0), false},
        {std::nullopt, json::object(), false},
        {std::nullopt, json{{"ready", "yes"}, {"profiles", json::array()}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::entersOnboarding(c.previous, c.snapshot), c.enters)
            << (c.previous ? c.previous->dump() : "none") << " -> " << c.snapshot.dump();
}

TEST_F(UiCommandsTest, FirstRunShowsAndFocusesTheMainWindowOnce) {
    core->start();
    EXPECT_TRUE(fake.windows.isVisible(platform::WindowLabel::Main));
    EXPECT_TRUE(fake.windows.isFocused(platform::WindowLabel::Main));
    fake.windows.clearCalls();

    // Adding a profile leaves onboarding and shows nothing more; a snapshot without profiles again
    // (the store cannot remove the last one, but an account change could) brings the window forward.
    call("profiles.addProfile", {{"langCode", "de"}, {"level", "B1"}});
    EXPECT_TRUE(fake.windows.calls().empty());
    // The last published state had one profile, so this empty one is a step into onboarding again
    // and not a repeat.
    channels.bus.emit("state:profiles", snapshot(true, 0));
    EXPECT_EQ(fake.windows.calls(), (std::vector<std::string>{"show main", "focus main"}));
}

TEST_F(UiCommandsTest, AStartWithProfilesKeepsTheWindowHidden) {
    call("profiles.addProfile", {{"langCode", "fr"}, {"level", "A2"}});
    // Hidden and cleared here so that the final check sees only what the second start does.
    fake.windows.hide(platform::WindowLabel::Main);
    fake.windows.clearCalls();
    // A later start with the profile on disk: the store publishes a snapshot with a profile.
    core.reset();
    // A registry and bus of their own keep the second core apart from the first one's handlers and
    // listeners. Declared before the core that uses them, they are also destroyed after it.
    shell::Channels fresh;
    shell::AppCore again(paths(), fake.platform(), fresh);
    shell::registerUiCommands(fresh.registry, fresh.bus, *fake.platform().windows);
    again.start();
    EXPECT_FALSE(fake.windows.isVisible(platform::WindowLabel::Main));
}

TEST_F(UiCommandsTest, ThePageCanBringTheMainWindowForwardOnlyFromTheMainWindow) {
    call("app.showMainWindow");
    // The list compares in order: the window is shown first and focused second.
    EXPECT_EQ(fake.windows.calls(), (std::vector<std::string>{"show main", "focus main"}));
    // A refusal comes back as a normal reply with "ok" false, so the test reads the reply and
    // expects no exception.
    const auto refused =
        test::run(channels.registry.invoke(platform::WindowLabel::Popup, "app.showMainWindow", "{}"));
    EXPECT_FALSE(refused.at("ok").get<bool>());
}

TEST_F(UiCommandsTest, SettingsOpensTheLogsWindowOnlyFromTheMainWindow) {
    call("app.showLogsWindow");
    EXPECT_EQ(fake.windows.calls(), (std::vector<std::string>{"show logs", "focus logs"}));
    EXPECT_TRUE(fake.windows.isVisible(platform::WindowLabel::Logs));
    // The logs window is refused too, although it is the one the command opens.
    for (auto window : {platform::WindowLabel::Popup, platform::WindowLabel::Logs}) {
        const auto refused = test::run(channels.registry.invoke(window, "app.showLogsWindow", "{}"));
        EXPECT_FALSE(refused.at("ok").get<bool>());
    }
}
