// The Ask controller against a real database and the model emulator: turns, the captured correction's
// storage and its retry, and the generation cancelling a turn.
#include "core/ask/ask_controller.hpp"

#include "correction_test_support.hpp"

#include <gtest/gtest.h>

using namespace lumetra;
using namespace lumetra::ask;
using namespace lumetra::correction::test;

namespace {

// The model's correction quotes just the part before the comma, so a stored "original" can be told
// apart from the whole message that was sent.
const std::string kMessage = "Eu gosta de café todos os dias, está certo?";

json checkedReply() {
    return {{"reply", "Almost: «eu gosto»."},
            {"variants", json::array()},
            {"learnerCorrection",
             {{"status", "definite"},
              {"original", "Eu gosta de café todos os dias"},
              {"corrected", "Eu gosto de café todos os dias"},
              {"errors", json::array({{{"original", "gosta"},
                                       {"fixed", "gosto"},
                                       {"category", "grammar"},
                                       {"explanation", "With «eu» the verb is «gosto»."}}})}}}};
}

// The controller is declared last and so destroyed first, while the World and the chat it was
// given still exist.
struct AskControllerTest : ::testing::Test {
    World w;
    std::int64_t now = 1'000'000;
    ChatStore chat{[this] { return now; }};
    std::unique_ptr<AskController> ask;

    void SetUp() override {
        // Both callbacks are set before addProfiles, so profile changes made while the profiles
        // are added already reach the chat. Without a selected profile the chat gives out no
        // origin.
        w.onSelectProfile = [this](std::optional<std::int64_t> id) { chat.selectProfile(id); };
        w.onPruneProfiles = [this](const std::vector<std::int64_t>& list) { chat.pruneProfiles(list); };
        w.addProfiles({{"pt-PT", "B1"}, {"es", "A2"}});
        ask = std::make_unique<AskController>(
            AskDeps{.chat = chat,
                    .profiles = w.profiles,
                    .store = w.store,
                    .settings = w.settings,
                    .translator = w.translator,
                    .bus = w.bus,
                    .model = {.runner = w.runner, .providers = w.providers, .journal = &w.journal},
                    .log = w.log.sink()});
    }
    // Runs a whole turn and returns when it has ended. The text travels through the draft, since
    // send() takes the action alone. Tests that must act in the middle of a turn call ask->send()
    // themselves and run the task later.
    void send(const std::string& text, const std::string& action = "") {
        ask->setDraft(text);
        lumetra::test::run(ask->send(action));
    }
    // The query has to return a row with its count named n.
    std::int64_t count(const std::string& sql) {
        return w.store.db().select(sql)[0]["n"].get<std::int64_t>();
    }
    // Needs a chat with at least one message. After an answered turn this is the id of the answer.
    std::uint64_t lastId() const { return chat.messages().back().id; }
};

} // namespace

TEST_F(AskControllerTest, ACheckTurnStoresTheCapturedCorrectionOnceAndARetryNeverTwice) {
    // The database refuses the write at first (another account's token), then takes it.
    w.store.setCurrentWriteToken(store::WriteToken{std::string("someone-else"), 7});
    emulator().script({{{"content", checkedReply()}}});
    send(kMessage, "check");
    ASSERT_EQ(chat.messages().size(), 2u);
    const auto& answer = std::get<AssistantMessage>(chat.messages().back().body);
    ASSERT_TRUE(answer.correctionSave);
    // A refused write doesn't spoil the turn: the answer is in the thread, and the failure is kept
    // in its correctionSave, from where storeCorrection can try again.
    EXPECT_EQ(answer.correctionSave->state, CorrectionSaveState::Error);
    EXPECT_EQ(count("SELECT count(*) AS n FROM corrections"), 0);
    EXPECT_EQ(w.settings.load(app::setting::chatAction).value(), "check");
    EXPECT_NE(emulator().chatRequests()[0]["body"]["messages"][0]["content"].get<std::string>().find(
                  "This is an explicit Check my text request"),
              std::string::npos);

    w.store.setCurrentWriteToken(store::WriteToken{});
    // The first call stores the correction and the second finds it Saved, so one row is left. The
    // last count has no filter and would also catch a second row written under another source_app.
    ask->storeCorrection(lastId());
    ask->storeCorrection(lastId());
    EXPECT_EQ(std::get<AssistantMessage>(chat.messages().back().body).correctionSave->state,
              CorrectionSaveState::Saved);
    EXPECT_EQ(count("SELECT count(*) AS n FROM corrections WHERE source_app = 'ask-check' AND "
                    "original = 'Eu gosta de café todos os dias'"),
              1);
    EXPECT_EQ(count("SELECT count(*) AS n FROM corrections"), 1);
}

TEST_F(AskControllerTest, SendingNeedsTextWithinTheLimitAndOneTurnAtATime) {
    // Blank text and 501 characters are turned down before a message is pushed or a request sent,
    // so no reply is scripted for them. The limit itself, 500, is accepted below.
    send("   ");
    send(std::string(501, 'a'));
    EXPECT_TRUE(chat.messages().empty());
    EXPECT_EQ(emulator().chatRequests().size(), 0u);

    emulator().script({{{"content", {{"reply", "ok"}, {"variants", json::array()}}}}});
    send(std::string(500, 'a'));
    ASSERT_EQ(chat.messages().size(), 2u);
    EXPECT_EQ(chat.draft(), "");
    EXPECT_FALSE(ask->inFlight());
    EXPECT_EQ(w.journalRows().size(), 1u);
}

TEST_F(AskControllerTest, AProfileSwitchCancelsTheTurnAndDropsItsAnswer) {
    // The delay keeps the turn open long enough to switch profiles under it.
    emulator().script({{{"content", checkedReply()}, {"delayMs", 400}}});
    ask->setDraft(kMessage);
    auto turn = ask->send("ask");
    // Without this wait the switch could come before the model has the request, and no late answer
    // would be tested.
    ASSERT_TRUE(waitUntil([&] { return emulator().chatRequests().size() == 1; }));
    EXPECT_TRUE(ask->inFlight());
    w.profiles.switchProfile(w.profiles.profiles()[1].id);
    // The turn counts as ended as soon as the profile changes, before its coroutine has run out.
    // Running the task afterwards gives a late answer its chance to appear in either thread.
    EXPECT_FALSE(ask->inFlight());
    lumetra::test::run(std::move(turn));
    EXPECT_TRUE(chat.messages().empty()); // the other profile's thread
    w.profiles.switchProfile(w.profiles.profiles()[0].id);
    ASSERT_EQ(chat.messages().size(), 1u); // the question stays without an answer or an error
    EXPECT_TRUE(std::holds_alternative<UserMessage>(chat.messages()[0].body));
    EXPECT_TRUE(w.journalRows().empty());
}

TEST_F(AskControllerTest, StopEndsTheTurnWithoutAnError) {
    // The stopped turn uses up the hanging entry, and the follow-up question gets the second one.
    // The first question stays in the thread, so the follow-up makes three messages: question,
    // question, answer.
    emulator().script({{{"hang", true}}, {{"content", {{"reply", "Sim."}, {"variants", json::array()}}}}});
    ask->setDraft("Está bem assim?");
    auto turn = ask->send("");
    ASSERT_TRUE(waitUntil([&] { return emulator().chatRequests().size() == 1; }));
    ask->stop();
    lumetra::test::run(std::move(turn));
    ASSERT_EQ(chat.messages().size(), 1u);
    EXPECT_FALSE(ask->inFlight());
    send("E agora?");
    ASSERT_EQ(chat.messages().size(), 3u);
    EXPECT_TRUE(std::holds_alternative<AssistantMessage>(chat.messages()[2].body));
}

TEST_F(AskControllerTest, SavingAndRemovingAVariantLeavesNoGap) {
    emulator().script({{{"content",
                         {{"reply", "Two ways."},
                          {"variants", json::array({{{"text", "Podemos mudar para sexta?"},
                                                     {"translation", "Can we move to Friday?"},
                                                     {"formality", "neutral"}}})}}}}});
    send("How do I ask to move the meeting to Friday?");
    const auto id = lastId();
    // The first toggle inserts a row and fills slot 0 of saved; the second deletes that row and
    // empties the slot. The slot has the same index as the variant.
    ask->toggleSave(id, 0);
    EXPECT_EQ(count("SELECT count(*) AS n FROM vocabulary_gaps"), 1);
    EXPECT_TRUE(std::get<AssistantMessage>(chat.messages().back().body).saved[0]);
    ask->toggleSave(id, 0);
    EXPECT_EQ(count("SELECT count(*) AS n FROM vocabulary_gaps"), 0);
    EXPECT_FALSE(std::get<AssistantMessage>(chat.messages().back().body).saved[0]);
    ask->toggleSave(id, "word"); // no learning unit: nothing to save
    EXPECT_EQ(count("SELECT count(*) AS n FROM vocabulary_gaps"), 0);
}
