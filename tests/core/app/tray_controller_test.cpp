/*
 * Checks the tray controller against a fake tray and fake windows: first the pure helpers that
 * make labels, tooltips and images and parse ids and JSON, then the controller itself. Status,
 * profile and label commands go in through the controller and are read back from the fake tray,
 * while menu choices go in through the tray and come out as emitted events, window calls or a quit
 * count. The fixture initializes the controller at once, because profile and label commands fail
 * before that. Its scheduler stores reset tasks instead of timing them, so a test can fire an
 * outdated one on purpose; the last timer test uses the real event loop instead.
 */
#include "core/app/tray_controller.hpp"
#include "core/base/log.hpp"
#include "core/platform/fake/fake_platform.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace lumetra;
using namespace lumetra::app;
using platform::TrayImage;
using platform::WindowLabel;
using platform::fake::FakeTray;
using platform::fake::FakeWindows;

namespace {

struct Emitted {
    std::string event;
    nlohmann::json payload;
};

// The delay is recorded and not waited for, so a test can check the period and the effect of the
// reset separately.
struct Pending {
    int delayMs;
    std::function<void()> task;
};

// A controller over fakes whose resets are fired by hand.
struct TrayFixture {
    FakeTray tray;
    FakeWindows windows;
    std::vector<Emitted> emitted;
    std::vector<Pending> pending;
    int quits = 0;
    // Declared after the fakes and the lists because its callbacks write to them: members are
    // constructed in this order and destroyed in reverse, so the controller goes first.
    TrayController controller{tray, windows,
                              [this](std::string e, nlohmann::json p) {
                                  emitted.push_back({std::move(e), std::move(p)});
                              },
                              TrayController::Options{kSuccessResetMs, kErrorResetMs,
                                                      [this](int ms, std::function<void()> task) {
                                                          pending.push_back({ms, std::move(task)});
                                                      },
                                                      [this] { ++quits; }}};

    // Runs in the constructor body, when every member above exists. Tests about the uninitialized
    // state therefore have to build their own controller.
    TrayFixture() { controller.initialize(); }
    // The entry stays in the list after it has run, so later indexes do not shift. An index that
    // was never scheduled throws std::out_of_range through at().
    void fire(std::size_t index) { pending.at(index).task(); }
};

// The ids 1 and 7 differ from the positions 0 and 1, so code that mixes up an id and an index
// fails the tests that select 7.
const std::vector<TrayProfileEntry> kTwo{{1, "de", "B1"}, {7, "pt-BR", "A2"}};

} // namespace

TEST(TrayTexts, LabelsTooltipsAndImages) {
    TrayLabels labels;
    // The id 3 does not appear in the label. The whole language code is upper-cased, region
    // included, and the level is kept as given.
    EXPECT_EQ(profileLabel({3, "de", "B1"}), "DE \u00B7 B1");
    EXPECT_EQ(profileLabel({3, "pt-BR", "C2"}), "PT-BR \u00B7 C2");
    struct Case {
        const char* status;
        const char* label;
        TrayImage image;
    };
    // The last two cases hold the fallback: a status the controller does not know, even an empty
    // one, reads as "Ready" with the plain mark and is not an error.
    for (const Case& c : {Case{"idle", "Ready", TrayImage::Mark},
                          Case{"processing", "Processing\u2026", TrayImage::Hourglass},
                          Case{"success", "Done", TrayImage::Check}, Case{"error", "Error", TrayImage::Cross},
                          Case{"busy", "Ready", TrayImage::Mark}, Case{"", "Ready", TrayImage::Mark}}) {
        EXPECT_EQ(statusLabel(c.status, labels), c.label) << c.status;
        EXPECT_EQ(imageForStatus(c.status), c.image) << c.status;
    }
    // Without a profile suffix the parentheses are left out altogether; with one they follow the
    // status text.
    EXPECT_EQ(tooltipFor("error", std::nullopt, labels), "Lumetra \u2014 Error");
    EXPECT_EQ(tooltipFor("processing", std::string("DE \u00B7 B1"), labels),
              "Lumetra \u2014 Processing\u2026 (DE \u00B7 B1)");
    EXPECT_EQ(activeProfileSuffix(kTwo, 7), "PT-BR \u00B7 A2");
    // An id that has no entry gives the same result as no id at all, which is how a stale active
    // profile ends up with a tooltip that names none.
    EXPECT_EQ(activeProfileSuffix(kTwo, 99), std::nullopt);
    EXPECT_EQ(activeProfileSuffix(kTwo, std::nullopt), std::nullopt);
}

TEST(TrayTexts, ProfileItemIdParsing) {
    struct Case {
        const char* id;
        std::optional<int64_t> expected;
    };
    // One sign is accepted and everything after it must be digits up to the end, so "+-5", "12a"
    // and " 12" fail. The limits are exact: 9223372036854775807 is INT64_MAX, and one more gives
    // nullopt instead of wrapping round to a negative id.
    for (const Case& c :
         {Case{"profile:42", 42}, Case{"profile:+5", 5}, Case{"profile:-3", -3},
          Case{"profile:9223372036854775807", INT64_MAX}, Case{"profile:-9223372036854775808", INT64_MIN},
          Case{"profile:9223372036854775808", std::nullopt}, Case{"profile:", std::nullopt},
          Case{"profile:+", std::nullopt}, Case{"profile:+-5", std::nullopt},
          Case{"profile:12a", std::nullopt}, Case{"profile: 12", std::nullopt},
          Case{"profiles:12", std::nullopt}, Case{"ask", std::nullopt}}) {
        EXPECT_EQ(parseProfileItemId(c.id), c.expected) << c.id;
    }
}

TEST(TrayTexts, JsonDecodingNeedsEveryMember) {
    // Starting from the encoded defaults gives a complete object, so each later step breaks
    // exactly one member and the failure can come from nothing else.
    auto full = toJson(TrayLabels{});
    full["chat"] = "Чат";
    auto labels = trayLabelsFromJson(full);
    ASSERT_TRUE(labels);
    EXPECT_EQ(labels->chat, "Чат");
    EXPECT_EQ(labels->statusProcessing, "Processing\u2026");

    auto missing = full;
    missing.erase("statusError");
    EXPECT_FALSE(trayLabelsFromJson(missing));
    // A member of the wrong type is refused like a missing one; the number 1 is not turned into
    // the text "1".
    auto mistyped = full;
    mistyped["quit"] = 1;
    EXPECT_FALSE(trayLabelsFromJson(mistyped));

    EXPECT_EQ(trayProfileEntryFromJson({{"id", 5}, {"langCode", "de"}, {"level", "B1"}}),
              (TrayProfileEntry{5, "de", "B1"}));
    // A fractional id is refused and not cut down to 1, which could be the id of a different
    // profile.
    EXPECT_FALSE(trayProfileEntryFromJson({{"id", 1.5}, {"langCode", "de"}, {"level", "B1"}}));
    EXPECT_FALSE(trayProfileEntryFromJson({{"id", 5}, {"langCode", "de"}}));
}

TEST(TrayController, InitialState) {
    TrayFixture f;
    EXPECT_EQ(f.tray.image(), TrayImage::Mark);
    EXPECT_EQ(f.tray.tooltip(), "Lumetra \u2014 Ready");
    // With no profiles there is no profile group and no separator for it, so the two "-" entries
    // stand around the fixed items alone.
    EXPECT_EQ(f.tray.menuIds(), (std::vector<std::string>{"status", "-", "ask", "practice", "history",
                                                          "settings", "logs", "-", "quit"}));
    EXPECT_EQ(f.tray.itemText("status"), "Ready");
    EXPECT_EQ(f.tray.itemText("ask"), "Ask");
    EXPECT_EQ(f.tray.itemText("quit"), "Quit");
}

TEST(TrayController, ProfileItemsOnlyWithTwoOrMoreEntries) {
    TrayFixture f;
    // A single profile offers nothing to switch to, so the menu stays as it was, but the tooltip
    // still names it as active.
    ASSERT_TRUE(f.controller.updateProfiles({{1, "de", "B1"}}, 1));
    EXPECT_EQ(f.tray.menuIds(), (std::vector<std::string>{"status", "-", "ask", "practice", "history",
                                                          "settings", "logs", "-", "quit"}));
    EXPECT_EQ(f.tray.itemText("ask"), "Chat"); // the labels now, not the initial "Ask"
    EXPECT_EQ(f.tray.tooltip(), "Lumetra \u2014 Ready (DE \u00B7 B1)");

    ASSERT_TRUE(f.controller.updateProfiles(kTwo, 7));
    EXPECT_EQ(f.tray.menuIds(),
              (std::vector<std::string>{"status", "-", "profile:1", "profile:7", "-", "ask", "practice",
                                        "history", "settings", "logs", "-", "quit"}));
    // Two spaces stand where the active entry has its check mark and a space.
    EXPECT_EQ(f.tray.itemText("profile:1"), "  DE \u00B7 B1");
    EXPECT_EQ(f.tray.itemText("profile:7"), "\u2713 PT-BR \u00B7 A2");
    EXPECT_EQ(f.tray.tooltip(), "Lumetra \u2014 Ready (PT-BR \u00B7 A2)");
}

// Covers an active id that matches no entry, 99, and no active id. Both keep the two profile items
// but mark neither, and the tooltip falls back to the bare status.
TEST(TrayController, ActiveIdWithoutEntryOrNullShowsNoMarker) {
    for (std::optional<int64_t> active : {std::optional<int64_t>(99), std::optional<int64_t>()}) {
        TrayFixture f;
        ASSERT_TRUE(f.controller.updateProfiles(kTwo, active));
        EXPECT_EQ(f.tray.itemText("profile:1"), "  DE \u00B7 B1");
        EXPECT_EQ(f.tray.itemText("profile:7"), "  PT-BR \u00B7 A2");
        EXPECT_EQ(f.tray.tooltip(), "Lumetra \u2014 Ready");
    }
}

TEST(TrayController, StatusSetsImageTooltipAndItem) {
    TrayFixture f;
    ASSERT_TRUE(f.controller.updateProfiles(kTwo, 1));
    ASSERT_TRUE(f.controller.setStatus("processing"));
    EXPECT_EQ(f.tray.image(), TrayImage::Hourglass);
    EXPECT_EQ(f.tray.tooltip(), "Lumetra \u2014 Processing\u2026 (DE \u00B7 B1)");
    EXPECT_EQ(f.tray.itemText("status"), "Processing\u2026");
    EXPECT_TRUE(f.pending.empty()); // processing never resets by itself
}

TEST(TrayController, SuccessResetsToIdleAfterItsDelay) {
    TrayFixture f;
    ASSERT_TRUE(f.controller.setStatus("success"));
    ASSERT_EQ(f.pending.size(), 1u);
    // The fixture passes kSuccessResetMs through unchanged, so this also pins that constant to
    // 2000 ms.
    EXPECT_EQ(f.pending[0].delayMs, 2000);
    EXPECT_EQ(f.tray.image(), TrayImage::Check);
    f.fire(0);
    EXPECT_EQ(f.tray.image(), TrayImage::Mark);
    EXPECT_EQ(f.tray.itemText("status"), "Ready");
    EXPECT_EQ(f.tray.tooltip(), "Lumetra \u2014 Ready");
}

TEST(TrayController, ProcessingAfterSuccessCancelsTheReset) {
    TrayFixture f;
    ASSERT_TRUE(f.controller.setStatus("success"));
    ASSERT_TRUE(f.controller.setStatus("processing"));
    // The superseded task is still called here, as a timer that cannot be stopped would do. It has
    // to find out by itself that it is outdated and leave "processing" alone.
    f.fire(0);
    EXPECT_EQ(f.tray.image(), TrayImage::Hourglass);
    EXPECT_EQ(f.tray.itemText("status"), "Processing\u2026");
}

TEST(TrayController, SecondErrorRestartsTheResetPeriod) {
    TrayFixture f;
    ASSERT_TRUE(f.controller.setStatus("error"));
    // Both calls set the same status, so a reset that merely compared the current status with
    // "error" would let the first timer end the second period early. Each task has to be tied to
    // the call that scheduled it.
    ASSERT_TRUE(f.controller.setStatus("error"));
    ASSERT_EQ(f.pending.size(), 2u);
    EXPECT_EQ(f.pending[1].delayMs, 3000);
    f.fire(0); // the first call's timer: outdated
    EXPECT_EQ(f.tray.image(), TrayImage::Cross);
    f.fire(1);
    EXPECT_EQ(f.tray.image(), TrayImage::Mark);
}

TEST(TrayController, UnknownStatusShowsReadyAndCancelsPendingReset) {
    TrayFixture f;
    ASSERT_TRUE(f.controller.setStatus("error"));
    ASSERT_TRUE(f.controller.setStatus("busy"));
    EXPECT_EQ(f.tray.image(), TrayImage::Mark);
    EXPECT_EQ(f.tray.itemText("status"), "Ready");
    // The one entry comes from "error"; an unknown status schedules no reset of its own.
    EXPECT_EQ(f.pending.size(), 1u);
    // The image is already the plain mark, so a reset that wrongly ran would not show in its
    // value. Counting the changes makes it visible.
    const int imageChanges = f.tray.imageChanges();
    f.fire(0);
    EXPECT_EQ(f.tray.imageChanges(), imageChanges); // the cancelled reset did nothing
}

TEST(TrayController, LabelsChangedWhileProcessingKeepStatusTextButResetTooltip) {
    TrayFixture f;
    ASSERT_TRUE(f.controller.setStatus("processing"));
    // The labels are filled in by position, so the order here has to follow the member order of
    // TrayLabels.
    TrayLabels ru{"Чат",   "Практика",        "История", "Настройки", "Выход",
                  "Готов", "Обработка\u2026", "Готово",  "Ошибка"};
    ASSERT_TRUE(f.controller.setLabels(ru));
    // A label change rebuilds the menu with the status text shown before, still in the old
    // language, while the tooltip is rebuilt from the new idle label. The next setStatus brings
    // both back in line.
    EXPECT_EQ(f.tray.itemText("status"), "Processing\u2026");
    EXPECT_EQ(f.tray.tooltip(), "Lumetra \u2014 Готов");
    EXPECT_EQ(f.tray.image(), TrayImage::Hourglass); // a rebuild leaves the image alone
    EXPECT_EQ(f.tray.itemText("ask"), "Чат");
    EXPECT_EQ(f.tray.itemText("quit"), "Выход");

    ASSERT_TRUE(f.controller.setStatus("success"));
    EXPECT_EQ(f.tray.itemText("status"), "Готово");
    EXPECT_EQ(f.tray.tooltip(), "Lumetra \u2014 Готово");
}

TEST(TrayController, MissingTrayIconMakesStatusANoOp) {
    TrayFixture f;
    f.tray.setExists(false);
    // Counted after initialize() has built its menu, so the comparison below shows that
    // updateProfiles added no build.
    const int menus = f.tray.menuBuilds();
    ASSERT_TRUE(f.controller.setStatus("success"));
    // Success is returned, but nothing was shown, so no reset is scheduled either.
    EXPECT_TRUE(f.pending.empty());
    EXPECT_EQ(f.tray.image(), TrayImage::Mark);
    ASSERT_TRUE(f.controller.updateProfiles(kTwo, 1)); // state is kept, nothing rendered
    EXPECT_EQ(f.tray.menuBuilds(), menus);
    EXPECT_EQ(f.controller.profiles(), kTwo);
}

TEST(TrayController, CommandsBeforeInitializationFail) {
    FakeTray tray;
    FakeWindows windows;
    // Built without the fixture, whose constructor would already have called initialize().
    TrayController controller(tray, windows, [](std::string, nlohmann::json) {});
    EXPECT_EQ(controller.updateProfiles(kTwo, 1).error(), "tray state not initialized");
    EXPECT_EQ(controller.setLabels({}).error(), "tray state not initialized");
}

TEST(TrayController, NavigationChoicesEmitThenShowMain) {
    for (const char* item : {"ask", "practice", "history", "settings"}) {
        // A new fixture for each item starts the event and window lists empty, so the exact counts
        // below belong to one choice.
        TrayFixture f;
        EXPECT_TRUE(f.tray.choose(item));
        ASSERT_EQ(f.emitted.size(), 1u) << item;
        EXPECT_EQ(f.emitted[0].event, "navigate");
        EXPECT_EQ(f.emitted[0].payload, item);
        EXPECT_EQ(f.windows.calls(), (std::vector<std::string>{"show main", "focus main"}));
    }
}

TEST(TrayController, StatusProfileQuitAndUnknownChoices) {
    TrayFixture f;
    ASSERT_TRUE(f.controller.updateProfiles(kTwo, 1));
    // The status line is itself a choice and opens the logs window just as "logs" does, hence the
    // pair of calls appears twice.
    f.tray.choose("status");
    f.tray.choose("logs");
    EXPECT_EQ(f.windows.calls(),
              (std::vector<std::string>{"show logs", "focus logs", "show logs", "focus logs"}));
    EXPECT_TRUE(f.emitted.empty());

    f.tray.choose("profile:7");
    // An id that does not parse is dropped without an event, so the count below is 1 and not 2.
    f.tray.choose("profile:x");
    ASSERT_EQ(f.emitted.size(), 1u);
    EXPECT_EQ(f.emitted[0].event, "tray-switch-profile");
    // The payload is the number 7 and not the item text "profile:7".
    EXPECT_EQ(f.emitted[0].payload, 7);

    f.windows.clearCalls();
    f.tray.choose("nonsense");
    EXPECT_TRUE(f.windows.calls().empty());
    EXPECT_EQ(f.quits, 0);
    f.tray.choose("quit");
    EXPECT_EQ(f.quits, 1);
}

TEST(TrayController, FailingEmitterIsLoggedAndMainStillShown) {
    FakeTray tray;
    FakeWindows windows;
    TrayController controller(tray, windows,
                              [](std::string, nlohmann::json) { throw std::runtime_error("no pages"); });
    controller.initialize();
    std::vector<std::pair<LogLevel, std::string>> lines;
    // Installed after initialize(), so the list starts with the choice below. The sink gets views,
    // so the message is copied to outlive the call.
    setLogSink([&](LogLevel level, std::string_view, std::string_view message) {
        lines.emplace_back(level, std::string(message));
    });
    tray.choose("history");
    ASSERT_TRUE(controller.setStatus("busy"));
    // The sink refers to the local list and has to be removed before that list goes out of scope.
    setLogSink(nullptr);
    EXPECT_TRUE(windows.isVisible(WindowLabel::Main));
    using Line = std::pair<LogLevel, std::string>;
    EXPECT_EQ(lines, (std::vector<Line>{{LogLevel::Debug, "[app] menu event: history"},
                                        {LogLevel::Warn, "[tray] failed to emit navigate(history): no pages"},
                                        {LogLevel::Debug, "[tray] status \u2192 busy"}}));
}

TEST(TrayController, DefaultTimerResetsOnTheEventLoop) {
    FakeTray tray;
    FakeWindows windows;
    TrayController::Options options;
    // No scheduler is set in these options, so the controller's own timer is under test; 5 ms
    // keeps the wait short.
    options.successResetMs = 5;
    TrayController controller(
        tray, windows, [](std::string, nlohmann::json) {}, options);
    controller.initialize();
    ASSERT_TRUE(controller.setStatus("success"));
    QElapsedTimer waited;
    waited.start();
    // The timer can fire only while events are processed. The 5000 ms limit turns a reset that
    // never comes into a failure instead of a hang.
    while (tray.image() != TrayImage::Mark && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(tray.image(), TrayImage::Mark);
    EXPECT_EQ(tray.itemText("status"), "Ready");
}

TEST(TrayController, AnActivityTextStandsInForTheStatusLabelUntilItEnds) {
    TrayFixture f;
    ASSERT_TRUE(f.controller.setStatus("processing"));
    const std::string processing = f.tray.itemText("status").value();
    // An activity replaces the status text in both the item and the tooltip but leaves the status
    // itself alone: the hourglass stays, and clearing the activity brings the earlier text back.
    f.controller.setActivity(std::string("Local model working… 12 s"));
    EXPECT_EQ(f.tray.itemText("status"), "Local model working… 12 s");
    EXPECT_EQ(f.tray.tooltip(), "Lumetra \u2014 Local model working… 12 s");
    EXPECT_EQ(f.tray.image(), TrayImage::Hourglass);
    f.controller.setActivity(std::nullopt);
    EXPECT_EQ(f.tray.itemText("status"), processing);
    EXPECT_EQ(f.tray.tooltip(), "Lumetra \u2014 " + processing);
}
