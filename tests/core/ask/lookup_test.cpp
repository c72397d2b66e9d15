// The hotkey look-up end to end against the fake desktop, a real database and the model emulator.
#include "core/ask/lookup.hpp"

#include "correction_test_support.hpp"

#include <QTimer>
#include <gtest/gtest.h>

using namespace lumetra;
using namespace lumetra::ask;
using namespace lumetra::correction::test;
using lumetra::testing::LlmEmulator;

namespace {

const std::string kSelection = "tirar uma soneca";
const std::string kSpanish = "Me gusta mucho dormir la siesta después de comer con mi familia";

// The reply has to repeat the selection, because the flow rejects one that names a different text.
// Tests pass another string here to get that rejection.
json lookupReply(const std::string& selection, const json& candidates = json::array()) {
    return {{"operation", "lookup"},
            {"selection", selection},
            {"reply", "To take a short nap."},
            {"translation", "to take a nap"},
            {"variants", json::array({{{"text", "Vou tirar uma soneca."},
                                       {"translation", "I'll take a nap."},
                                       {"formality", "neutral"}}})},
            {"practiceCandidates", candidates}};
}

// A World with two profiles, a chat that follows its profile changes, and a look-up flow that is
// built on first use.
struct LookupTest : ::testing::Test {
    World w;
    std::int64_t now = 1'000'000;
    ChatStore chat{[this] { return now; }};
    // In the order of addProfiles: ids[0] is the pt-PT profile, ids[1] the es one.
    std::vector<std::int64_t> ids;
    std::unique_ptr<LookupFlow> lookup;
    int timeoutMs = hotkey::kRunTimeoutMs;

    void SetUp() override {
        w.onSelectProfile = [this](std::optional<std::int64_t> id) { chat.selectProfile(id); };
        w.onPruneProfiles = [this](const std::vector<std::int64_t>& list) { chat.pruneProfiles(list); };
        ids = w.addProfiles({{"pt-PT", "B1"}, {"es", "A2"}});
        w.build();
    }
    // Built once, on the first call. The time-out and *w.steps are taken at that moment, so a test
    // has to set timeoutMs and call w.build() before it first looks something up.
    LookupFlow& flow() {
        if (!lookup) {
            const auto platform = w.fake.platform();
            lookup = std::make_unique<LookupFlow>(
                LookupDeps{.steps = *w.steps,
                           .flow = w.flow,
                           .chat = chat,
                           .profiles = w.profiles,
                           .store = w.store,
                           .model = {.runner = w.runner, .providers = w.providers, .journal = &w.journal},
                           .keepAlive = w.keepAlive,
                           .practice = w.practice,
                           .popup = w.popup,
                           .translator = w.translator,
                           .bus = w.bus,
                           .panel = platform.popup,
                           .windows = platform.windows,
                           .log = w.log.sink()},
                timeoutMs);
        }
        return *lookup;
    }
    // Starts a look-up for the profile selected now and hands back the task, so that a test can
    // interfere before running it. Needs a selected profile, since both optionals are
    // dereferenced.
    QCoro::Task<void> start() { return flow().lookupSelection(*w.profiles.id(), *w.profiles.llmProfile()); }
    void lookUp() { lumetra::test::run(start()); }
    // Counts since the last emulator().reset(), not since the start of the look-up.
    std::size_t requests() { return emulator().chatRequests().size(); }
    // The notifications posted after the first `from`.
    std::vector<std::string> notificationsFrom(std::size_t from) const {
        const auto all = w.notifications();
        return std::vector<std::string>(all.begin() + std::ptrdiff_t(std::min(from, all.size())), all.end());
    }
    std::int64_t gapCount() {
        return w.store.db().select("SELECT count(*) AS n FROM vocabulary_gaps")[0]["n"].get<std::int64_t>();
    }
};

} // namespace

TEST_F(LookupTest, ASelectionIsExplainedInThePopupAndACandidateSavedTwiceIsOneItem) {
    w.select(kSelection);
    // The model offers two candidates, but the card keeps just the one equal to the selection.
    // Index 0 therefore means the whole phrase from here on, not "tirar".
    emulator().script(
        {{{"content",
           lookupReply(kSelection, json::array({{{"text", "tirar"}, {"meaning", "to take"}},
                                                {{"text", kSelection}, {"meaning", "to take a nap"}}}))},
          {"usage", {{"prompt", 100}, {"completion", 40}}}}});
    lookUp();

    ASSERT_EQ(requests(), 1u);
    // Message 0 holds the instructions. The selection travels in message 1, wrapped in its
    // envelope and not as bare text.
    EXPECT_EQ(emulator().chatRequests()[0]["body"]["messages"][1]["content"], lookupEnvelope(kSelection));
    const json card = w.popup.snapshot()["card"];
    ASSERT_EQ(card["type"], "lookup");
    const json& payload = card["payload"];
    EXPECT_EQ(payload["original"], kSelection);
    EXPECT_EQ(payload["translation"], "to take a nap");
    EXPECT_EQ(payload["targetLang"], "pt-PT");
    EXPECT_EQ(payload["meaningLang"], "en");
    EXPECT_EQ(payload["profileId"], ids[0]);
    // The card carries the chat's present origin, so the look-up itself must not have raised the
    // generation. Discussing the result later depends on this match.
    EXPECT_EQ(payload["origin"], toJson(*chat.origin(store::LlmProfile{"pt-PT", "B1", "en"})));
    EXPECT_EQ(payload["candidates"], json::array({{{"text", kSelection}, {"meaning", "to take a nap"}}}));
    EXPECT_TRUE(w.fake.popup.isVisible());
    EXPECT_EQ(w.eventNames(), (std::vector<std::string>{"lookup-result", "popup-shown"}));
    EXPECT_EQ(w.log.trayStatuses(), (std::vector<std::string>{"processing", "success"}));
    EXPECT_TRUE(w.notifications().empty());
    ASSERT_EQ(w.journalRows().size(), 1u);
    EXPECT_EQ(w.journalRows()[0]["status"], "success");
    // The pings show that the keep-alive ran during the request, and the next two lines that
    // nothing is left running after it.
    EXPECT_GT(w.pings, 0);
    EXPECT_FALSE(w.keepAlive.active());
    EXPECT_FALSE(w.flow.hasRequest());
    // Nothing about the look-up itself is stored.
    EXPECT_TRUE(w.corrections().empty());
    EXPECT_EQ(gapCount(), 0);

    const std::string lookupId = payload["lookupId"];
    // A candidate is named by its look-up and index. Saving it again returns the id of the
    // existing item, so a double click adds no second row.
    const auto first = flow().saveCandidate(lookupId, 0);
    const auto second = flow().saveCandidate(lookupId, 0);
    EXPECT_GT(first, 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(gapCount(), 1);
    const auto row =
        w.store.db().select("SELECT query_text, translation, profile_id FROM vocabulary_gaps")[0];
    EXPECT_EQ(row["query_text"], kSelection);
    EXPECT_EQ(row["translation"], "to take a nap");
    EXPECT_EQ(row["profile_id"], ids[0]);
    EXPECT_THROW(flow().saveCandidate("another look-up", 0), std::runtime_error);
    // The model sent two candidates, but one was dropped, so index 1 is already out of range.
    EXPECT_THROW(flow().saveCandidate(lookupId, 1), std::runtime_error);
}

TEST_F(LookupTest, RefusedAndInvalidRepliesTellTheUserAndEndIdle) {
    struct Case {
        const char* name;
        std::string selection;
        json script; // empty: no request expected
        std::string notification;
    };
    const std::vector<Case> cases = {
        {"a reply that changed the selection", kSelection,
         json::array({{{"content", lookupReply("tirar a soneca")}}}),
         "Could not process the request. Please try again."},
        {"501 characters", std::string(501, 'a'), json::array(), "Text is too long. Please shorten it."},
    };
    for (const auto& c : cases) {
        const std::size_t before = w.notifications().size();
        // The cases share one World. Log and emulator are emptied for each, while notifications
        // pile up and are read from the count taken above.
        w.log.entries.clear();
        emulator().reset();
        if (!c.script.empty())
            emulator().script(c.script);
        w.select(c.selection);
        lookUp();
        EXPECT_EQ(notificationsFrom(before), std::vector<std::string>{c.notification}) << c.name;
        EXPECT_EQ(w.log.trayStatuses(), (std::vector<std::string>{"processing", "idle"})) << c.name;
        // One request for the changed selection, so it isn't asked again, and none for the text of
        // 501 characters, which is stopped before the model.
        EXPECT_EQ(requests(), c.script.size()) << c.name;
        EXPECT_FALSE(w.popup.hasCard()) << c.name;
    }
}

TEST_F(LookupTest, CodeAndOneCharacterAreLookedUp) {
    // The code ends in a line break, and the card has to show it unchanged, so the selection isn't
    // trimmed. The second text is one character but two bytes in UTF-8.
    for (const std::string& text : {std::string("def f():\n    return g()\n"), std::string("é")}) {
        emulator().reset();
        emulator().script({{{"content", lookupReply(text)}}});
        w.select(text);
        lookUp();
        EXPECT_EQ(w.popup.card()["type"], "lookup") << text;
        EXPECT_EQ(w.popup.card()["payload"]["original"], text);
    }
}

TEST_F(LookupTest, AnotherProfilesLanguageSwitchesUnlessPracticeRuns) {
    emulator().script({{{"content", lookupReply(kSpanish)}}});
    w.select(kSpanish);
    lookUp();
    EXPECT_EQ(w.profiles.id(), ids[1]);
    EXPECT_EQ(w.notifications(), std::vector<std::string>{"Switched to ES · A2 (detected Spanish)."});
    EXPECT_EQ(w.popup.card()["payload"]["profileId"], ids[1]);
    // The switch happens before the prompt is built, so this first request already speaks of the
    // new language.
    EXPECT_NE(emulator().chatRequests()[0]["body"]["messages"][0]["content"].get<std::string>().find(
                  "concise Spanish language tutor"),
              std::string::npos);

    // Back to the first profile with the same Spanish text still selected. With practice active
    // the text is explained under the current profile, and no switch is made or announced.
    w.profiles.switchProfile(ids[0]);
    const std::size_t before = w.notifications().size();
    w.practice.active = true;
    emulator().reset();
    emulator().script({{{"content", lookupReply(kSpanish)}}});
    lookUp();
    EXPECT_EQ(w.profiles.id(), ids[0]);
    EXPECT_TRUE(notificationsFrom(before).empty());
    EXPECT_EQ(w.popup.card()["payload"]["profileId"], ids[0]);
}

TEST_F(LookupTest, ClearingTheChatWhileTheModelWorksDropsTheResult) {
    emulator().script({{{"content", lookupReply(kSelection)}, {"delayMs", 300}}});
    w.select(kSelection);
    auto running = start();
    ASSERT_TRUE(waitUntil([&] { return requests() == 1; }));
    // Clearing raises the generation, so the origin taken at the start is stale when the reply
    // arrives. The user did this on purpose, so the run ends idle and not in error, and no journal
    // row is written.
    chat.clear();
    lumetra::test::run(std::move(running));
    EXPECT_FALSE(w.popup.hasCard());
    EXPECT_FALSE(w.fake.popup.isVisible());
    EXPECT_TRUE(w.journalRows().empty());
    EXPECT_EQ(w.log.trayStatuses(), (std::vector<std::string>{"processing", "idle"}));
}

TEST_F(LookupTest, ALookUpDuringACorrectionCancelsItQuietly) {
    // The replies are used in order: the correction gets the one that hangs, the look-up the
    // second. Waiting for the first request below keeps them from changing places.
    emulator().script({{{"hang", true}}, {{"content", lookupReply(kSelection)}}});
    w.select(kSelection);
    auto correction = w.startCorrect();
    ASSERT_TRUE(waitUntil([&] { return requests() == 1; }));
    lookUp();
    lumetra::test::run(std::move(correction));
    EXPECT_TRUE(w.notifications().empty());
    EXPECT_EQ(w.popup.card()["type"], "lookup");
    EXPECT_TRUE(w.corrections().empty());
    EXPECT_TRUE(w.fake.keyboard.pasted().empty());
    // The first "processing" belongs to the correction, the other two entries to the look-up. The
    // cancelled run reports no end of its own, which would otherwise overwrite the status of the
    // run that replaced it.
    EXPECT_EQ(w.log.trayStatuses(), (std::vector<std::string>{"processing", "processing", "success"}));
}

TEST_F(LookupTest, ATimeoutSaysNoConnection) {
    // Has to be set before the first flow() call, which reads it.
    timeoutMs = 200;
    emulator().script({{{"hang", true}}});
    w.select(kSelection);
    lookUp();
    EXPECT_EQ(w.notifications(),
              std::vector<std::string>{"No connection. Check your network and try again."});
    EXPECT_EQ(w.log.trayStatuses(), (std::vector<std::string>{"processing", "error"}));
    // A time-out is recorded as an error, unlike a run dropped by clearing the chat, which leaves
    // no row.
    ASSERT_EQ(w.journalRows().size(), 1u);
    EXPECT_EQ(w.journalRows()[0]["status"], "error");
}

TEST_F(LookupTest, NoApiKeyOpensSettings) {
    w.keys.key.reset();
    w.select(kSelection);
    lookUp();
    EXPECT_EQ(w.notifications(), std::vector<std::string>{"No API key configured. Set it in Settings."});
    EXPECT_EQ(w.log.trayStatuses(), (std::vector<std::string>{"processing", "error"}));
    // The missing key is noticed before anything is sent, and the user is taken to another view as
    // well as notified.
    EXPECT_EQ(w.eventNames(), std::vector<std::string>{"navigate"});
    EXPECT_EQ(requests(), 0u);
}

TEST_F(LookupTest, NothingSelectedEndsIdle) {
    w.fake.keyboard.setSelection(std::nullopt);
    lookUp();
    // An empty selection is no failure: it ends idle and silent.
    EXPECT_EQ(w.log.trayStatuses(), (std::vector<std::string>{"processing", "idle"}));
    EXPECT_TRUE(w.notifications().empty());
    EXPECT_EQ(requests(), 0u);
}

TEST_F(LookupTest, DiscussInChatSeedsTheConversationOnlyWhileCurrent) {
    // Does a full look-up and builds the message for discuss() from its card. The origin goes
    // along unchanged, so that discuss() can tell whether the chat has moved on in the meantime.
    const auto lookUpAndDiscussPayload = [&] {
        emulator().script({{{"content", lookupReply(kSelection)}}});
        w.select(kSelection);
        lookUp();
        const json payload = w.popup.card()["payload"];
        return json{{"question", payload["original"]},
                    {"result",
                     {{"reply", payload["reply"]},
                      {"translation", payload["translation"]},
                      {"variants", payload["variants"]},
                      {"notes", payload["notes"]}}},
                    {"origin", payload["origin"]}};
    };
    // After a profile switch in the main window the origin is stale: nothing happens.
    const json stale = lookUpAndDiscussPayload();
    w.profiles.switchProfile(ids[1]);
    w.events.clear();
    EXPECT_FALSE(flow().discuss(stale));
    EXPECT_TRUE(chat.messages().empty());
    EXPECT_TRUE(w.eventNames().empty());
    // A message without result and origin is refused with false, not with an exception.
    EXPECT_FALSE(flow().discuss(json{{"question", "x"}}));

    w.profiles.switchProfile(ids[0]);
    // This message should be gone afterwards: two messages remain, the question and the answer of
    // the look-up, not three. The new look-up below takes a fresh origin, as the one from before
    // the switches can't become current again.
    chat.push(UserMessage{"an earlier question", ChatOperation::Ask});
    const json discuss = lookUpAndDiscussPayload();
    w.events.clear();
    EXPECT_TRUE(flow().discuss(discuss));
    ASSERT_EQ(chat.messages().size(), 2u);
    ASSERT_EQ(chat.history().size(), 1u);
    EXPECT_EQ(chat.history()[0].question, kSelection);
    EXPECT_EQ(chat.history()[0].operation, ChatOperation::Lookup);
    EXPECT_EQ(chat.history()[0].answer["translation"], "to take a nap");
    EXPECT_EQ(w.eventNames(), std::vector<std::string>{"navigate"});
    EXPECT_TRUE(w.fake.windows.isVisible(platform::WindowLabel::Main));
    EXPECT_TRUE(w.fake.windows.isFocused(platform::WindowLabel::Main));
}

TEST_F(LookupTest, WithAModelOnThisComputerACorrectionAndALookUpReachOnlyThatServer) {
    w.useLocalServer();
    // The local time-out replaces the flows' standard one: a reply slower than the standard still arrives.
    w.providerSettings.localTimeoutSeconds = 2;
    // One limit for the correction and one for the look-up, both half of the 600 ms that the
    // replies take. The runs can succeed only if the local limit of 2 seconds applies instead. All
    // of it is set before build() and the first flow() call.
    w.runTimeoutMs = 300;
    timeoutMs = 300;
    w.build();

    const std::string text = "Eu gosta de Lisboa.";
    w.select(text);
    emulator().script(
        {{{"content", correctionReply("Eu gosto de Lisboa.", json::array())}, {"delayMs", 600}}});
    w.correct();
    EXPECT_EQ(w.fake.keyboard.pasted(), std::vector<std::string>{"Eu gosto de Lisboa."});

    w.select(kSelection);
    emulator().script({{{"content", lookupReply(kSelection)}, {"delayMs", 600}}});
    lookUp();
    EXPECT_EQ(w.popup.snapshot()["card"]["type"], "lookup");

    // The emulator isn't reset between the two runs, so this list covers both. A request that went
    // by any other route would change the count or fail the check on "route".
    const json sent = emulator().requests();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& request : sent) {
        EXPECT_EQ(request["route"], "local");
        EXPECT_EQ(request["authorization"], nullptr) << "no key goes to a server that needs none";
        EXPECT_EQ(request["body"]["model"], "llama3.2:latest");
    }
    // The rows are waited for instead of being read at once, as the flow may return before they
    // are written.
    ASSERT_TRUE(waitUntil([&] { return w.journalRows().size() == 2; }));
    for (const auto& row : w.journalRows())
        EXPECT_EQ(row["model"], "llama3.2:latest");
}

TEST_F(LookupTest, WithAModelOnThisComputerAServerThatIsNotRunningIsNamed) {
    w.useLocalServer();
    // A port where no server is expected to listen, so the connection fails. The notification
    // names host and port, without the scheme or the path.
    w.providerSettings.localBaseUrl = "http://127.0.0.1:1/v1";
    w.build();
    w.select("Eu gosta de Lisboa.");
    w.correct();
    EXPECT_TRUE(w.fake.keyboard.pasted().empty());
    ASSERT_FALSE(w.notifications().empty());
    EXPECT_EQ(w.notifications().back(), "Nothing answers at 127.0.0.1:1. Is Ollama or llama-server running?");
}

TEST_F(LookupTest, WithAModelOnThisComputerInvalidJsonTwicePastesNothing) {
    w.useLocalServer();
    w.build();
    w.select("Eu gosta de Lisboa.");
    // Plain prose first, then JSON that breaks off. The second request shows that a reply which
    // can't be parsed is asked for once more; after that the run gives up and leaves the user's
    // text alone.
    emulator().script(
        {LlmEmulator::reply("Here you go: Eu gosto de Lisboa."), LlmEmulator::reply("{\"corrected\":")});
    w.correct();
    EXPECT_TRUE(w.fake.keyboard.pasted().empty());
    EXPECT_EQ(emulator().chatRequests().size(), 2u);
    ASSERT_FALSE(w.notifications().empty());
    EXPECT_EQ(w.notifications().back(), w.translator.text("errors.validation.structured_output_failed"));
    EXPECT_TRUE(w.corrections().empty());
}

TEST_F(LookupTest, WithAModelOnThisComputerATimeOutPointsAtTheSetting) {
    w.useLocalServer();
    // One second against a reply that takes five. The message differs from the usual one about the
    // connection, because a slow local model is met by raising this setting.
    w.providerSettings.localTimeoutSeconds = 1;
    w.build();
    w.select("Eu gosta de Lisboa.");
    emulator().script({{{"content", correctionReply("Eu gosto de Lisboa.")}, {"delayMs", 5000}}});
    w.correct();
    EXPECT_TRUE(w.fake.keyboard.pasted().empty());
    ASSERT_FALSE(w.notifications().empty());
    EXPECT_EQ(w.notifications().back(), w.translator.text("localModel.errors.timedOut"));
}

TEST_F(LookupTest, WithAModelOnThisComputerStoppingAFlowSaysNothingAndPastesNothing) {
    w.useLocalServer();
    w.build();
    w.select("Eu gosta de Lisboa.");
    // Far longer than the test should take, so the run can end in time only through stop().
    emulator().script({{{"content", correctionReply("Eu gosto de Lisboa.")}, {"delayMs", 60000}}});
    // Stopped once the slow model has the request, as Escape does.
    const auto stopWhenSent = [&] {
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(waitUntil([&] { return !emulator().chatRequests().empty(); }));
            w.flow.stop();
        });
    };
    stopWhenSent();
    w.correct();
    EXPECT_TRUE(w.fake.keyboard.pasted().empty());
    EXPECT_TRUE(w.notifications().empty());
    EXPECT_EQ(w.log.trayStatuses().back(), "idle");
    EXPECT_TRUE(w.log.has("request aborted: stopped"));

    // The requests of the correction have to be forgotten here. Otherwise the next wait would be
    // satisfied at once, and the look-up would be stopped before its own request was sent.
    emulator().reset();
    w.useLocalServer();
    w.select(kSelection);
    emulator().script({{{"content", lookupReply(kSelection)}, {"delayMs", 60000}}});
    // The look-up was given the same w.flow as the correction, so one stop() ends either of them.
    stopWhenSent();
    lookUp();
    EXPECT_TRUE(w.notifications().empty());
    const json card = w.popup.snapshot()["card"];
    // Some other card may still be in the popup, so the check rules out a look-up card and doesn't
    // ask for an empty popup.
    EXPECT_TRUE(card.is_null() || card["type"] != "lookup") << card.dump();
}
