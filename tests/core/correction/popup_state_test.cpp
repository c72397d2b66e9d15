// The popup's content in the core: snapshots, events and marking a suggestion.
#include "core/correction/notice_popup.hpp"
#include "core/correction/pipeline.hpp"
#include "core/hotkey/popup_state.hpp"
#include "core/platform/fake/fake_platform.hpp"
#include "core/store/corrections_repository.hpp"
#include "core/store/profiles_repository.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

using namespace lumetra;
using namespace lumetra::correction;
using namespace lumetra::hotkey;
using nlohmann::json;
using platform::WindowLabel;

namespace {

// Drives the popup's state through its public calls, its commands and the bus, with a database in
// a scratch directory behind it. Every event the bus emits lands in `events` in order, so tests
// check both what was published and when, and clear the list when setup has already published
// something. A correction goes into the store first and is then shown under the id it got there,
// which is what lets marking a suggestion match the card to a row. The last test puts notices on
// the same state through a panel and closes them by a timer.
struct PopupStateTest : ::testing::Test {
    test::ScratchDir dir;
    // Members are built in this order and destroyed in reverse: the directory must exist before
    // the database opens in it, and the bus before the popup that refers to it.
    store::Store store{dir.file("lumetra.db")};
    ipc::EventBus bus;
    ipc::CommandRegistry registry;
    PopupState popup{bus};
    std::vector<std::pair<std::string, json>> events;

    void SetUp() override {
        bus.addSink(
            [this](const std::string& name, const json& payload) { events.emplace_back(name, payload); });
        registerPopupCommands(registry, popup);
    }
    // Runs the command to its end as if the given window had sent it. The arguments travel as JSON
    // text, and the command's result sits under "value" in what comes back.
    json call(WindowLabel window, const std::string& name, const json& args = json::object()) {
        return test::run(registry.invoke(window, name, args.dump()));
    }
    // Saves a correction and shows it, and returns the row id that the payload also carries. Its
    // two suggestions get positions 0 and 1, which the marking test relies on. Showing it
    // publishes events, so a test that counts them has to clear the list afterwards.
    std::int64_t storedCorrection() {
        const auto profile = store::insertProfile(store, "pt-PT", "B1", "en");
        text::CorrectionResult result;
        result.perceived = "I like Lisbon.";
        result.corrected = "Eu gosto de Lisboa";
        result.errors = {{"gosta", "gosto", "grammar", "«gosta» → «gosto»"}};
        result.confidence = 0.9;
        result.suggestions = {"Adoro Lisboa", "Gosto muito de Lisboa"};
        const auto id = store::saveCorrection(store, "Eu gosta de Lisboa", result, profile);
        popup.showCorrection(correctionPayload(result, id, "Eu gosta de Lisboa"));
        return id;
    }
    // Reads the table itself, so a mark that only reached the card would not count.
    int selectedCount(std::int64_t id) {
        return store.db()
            .selectOne(
                "SELECT COUNT(*) AS n FROM correction_suggestions WHERE correction_id = $1 AND selected = 1",
                {id})["n"]
            .get<int>();
    }
};

} // namespace

TEST_F(PopupStateTest, ACorrectionBecomesTheCardAndIsPublished) {
    // With no card the key is still there and holds null, so a page can read it without checking
    // for its presence.
    EXPECT_EQ(call(WindowLabel::Popup, "popup.getState")["value"],
              json({{"card", nullptr}, {"escapeCloses", true}}));
    const json payload = {{"perceived", ""},
                          {"corrected", "x"},
                          {"errors", json::array()},
                          {"confidence", nullptr},
                          {"suggestions", json::array()},
                          {"correctionId", 0},
                          {"original", "x"}};
    popup.showCorrection(payload);
    const json expected = {{"card", {{"type", "correction"}, {"payload", payload}}}, {"escapeCloses", true}};
    // One call gives two events in a fixed order: first the whole snapshot, then the bare payload
    // under its own name.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (std::pair<std::string, json>{"state:popup", expected}));
    EXPECT_EQ(events[1], (std::pair<std::string, json>{"correction-result", payload}));
    for (auto window : {WindowLabel::Main, WindowLabel::Popup, WindowLabel::Logs})
        EXPECT_EQ(call(window, "popup.getState")["value"], expected);

    // Another kind of card replaces it.
    popup.showCard("lookup", {{"term", "casa"}});
    EXPECT_EQ(popup.snapshot()["card"]["type"], "lookup");
    popup.clear();
    EXPECT_FALSE(popup.hasCard());
}

TEST_F(PopupStateTest, ClosingThePopupDropsTheCardSoAReloadedPageShowsNone) {
    storedCorrection();
    ASSERT_TRUE(popup.hasCard());
    // Drops the events from showing the card, so that index 0 below is the hide event itself.
    events.clear();
    bus.emit("popup-hidden"); // the page's close button, Escape, or the window manager
    EXPECT_FALSE(popup.hasCard());
    EXPECT_EQ(call(WindowLabel::Popup, "popup.getState")["value"]["card"], nullptr);
    // The hide event comes first and the new snapshot, published in answer to it, second.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].first, "state:popup");
    EXPECT_EQ(events[1].second["card"], nullptr);
    // Hidden again with nothing shown: nothing more to publish.
    bus.emit("popup-hidden");
    // Two earlier events plus the second "popup-hidden" make three; a fourth would be a snapshot
    // published without a change.
    EXPECT_EQ(events.size(), 3u);
}

TEST_F(PopupStateTest, ThePayloadFiltersCosmeticMistakesForDisplay) {
    text::CorrectionResult result;
    result.corrected = "Moro, em Lisboa";
    // "Moro" and "Moro," differ in punctuation alone, so that mistake is left out of the payload;
    // "Lisbon" to "Lisboa" changes letters and stays.
    result.errors = {{"Moro", "Moro,", "punctuation", ""}, {"Lisbon", "Lisboa", "word-choice", "x"}};
    const json payload = correctionPayload(result, 7, "Moro em Lisbon");
    ASSERT_EQ(payload["errors"].size(), 1u);
    EXPECT_EQ(payload["errors"][0]["fixed"], "Lisboa");
    // The confidence was never set on the result, and it must arrive as null, not as 0.
    EXPECT_EQ(payload["confidence"], nullptr);
    EXPECT_EQ(payload["correctionId"], 7);
    EXPECT_EQ(payload["original"], "Moro em Lisbon");
}

TEST_F(PopupStateTest, MarkingASuggestionWritesOnlyForTheShownStoredCorrection) {
    const auto id = storedCorrection();
    ASSERT_GT(id, 0);

    // Positions count from zero, so 1 is the second suggestion, "Gosto muito de Lisboa".
    EXPECT_TRUE(markShownSuggestion(popup, store, id, 1));
    EXPECT_EQ(selectedCount(id), 1);
    EXPECT_EQ(store.db().selectOne(
                  "SELECT text FROM correction_suggestions WHERE correction_id = $1 AND selected = 1",
                  {id})["text"],
              "Gosto muito de Lisboa");

    // Not stored: nothing to write.
    EXPECT_FALSE(markShownSuggestion(popup, store, 0, 0));
    // A position the card does not have, or a correction that is not the one shown, is refused.
    const std::pair<std::int64_t, std::int64_t> refused[] = {{id, 5}, {id, -1}, {id + 1, 0}};
    // The card has positions 0 and 1 only, so 5 and -1 fall outside it; id + 1 has a valid
    // position but names another correction.
    for (const auto& [correctionId, index] : refused)
        EXPECT_THROW(markShownSuggestion(popup, store, correctionId, index), std::runtime_error)
            << correctionId << " " << index;
    // The refused calls neither added a mark nor removed the earlier one.
    EXPECT_EQ(selectedCount(id), 1);
}

// Where the desktop shows no notifications, the popup shows the notice and closes it by itself; a card that
// replaced the notice in the meantime stays.
TEST_F(PopupStateTest, UndeliveredNoticesAreShownInThePopupAndCloseByThemselves) {
    platform::fake::FakeNotifications notifications;
    notifications.available = false;
    platform::fake::FakePopup panel;
    // The last argument is how long a notice stays up, kept short so the test can wait for it to
    // close.
    NoticePopup notices(&notifications, &panel, popup, bus, 20);

    notifications.notify("Lumetra", "No connection. Check your network and try again.");
    EXPECT_TRUE(notifications.posted().empty());
    EXPECT_EQ(popup.card(),
              (json{{"type", "notice"},
                    {"payload",
                     {{"title", "Lumetra"}, {"text", "No connection. Check your network and try again."}}}}));
    // The card is set by the time notify returns, but the panel's showing is polled for, as is
    // everything that follows from it.
    EXPECT_TRUE(test::waitUntil([&] { return panel.shows() == 1; }));
    EXPECT_TRUE(test::waitUntil([&] {
        return std::any_of(events.begin(), events.end(),
                           [](const auto& e) { return e.first == "popup-shown"; });
    })) << "Escape closes it like every card";
    EXPECT_TRUE(test::waitUntil([&] { return !popup.hasCard(); }));
    EXPECT_EQ(panel.hides(), 1);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const auto& e) {
        return e.first == "popup-hidden";
    })) << "closed as the user closes it: Escape is let go";

    notifications.notify("Lumetra", "Switched to Español · B1");
    // Replaces the notice before its time is up, so its timer finds a card that is not its own and
    // must leave it alone.
    popup.showCard("lookup", json{{"reply", "a result"}});
    const json result = popup.card();
    // Past the notice's time the result is still there and the panel still shown.
    EXPECT_FALSE(test::waitUntil([&] { return popup.card() != result; }, 200));
    EXPECT_EQ(panel.hides(), 1);

    // A popup that is itself a notification cannot stand in: nothing is shown and nothing loops.
    platform::fake::FakePopup notificationPanel;
    notificationPanel.window = false;
    // A state of its own shows whether this second popup took the notice, since the first one
    // shares the bus and the notifications.
    PopupState other(bus);
    NoticePopup none(&notifications, &notificationPanel, other, bus, 20);
    notifications.notify("Lumetra", "nobody");
    EXPECT_FALSE(other.hasCard());
    EXPECT_EQ(notificationPanel.shows(), 0);
}
