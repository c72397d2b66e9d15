// The hotkey correction end to end against the fake desktop, a real database and the model emulator.
#include "correction_test_support.hpp"

#include "core/store/corrections_repository.hpp"
#include "core/store/saved_words.hpp"

#include <gtest/gtest.h>

using namespace lumetra;
using namespace lumetra::correction;
using namespace lumetra::hotkey;
using namespace lumetra::correction::test;
using platform::fake::ClipboardItem;

namespace {

// Differs from kPortugueseFixed in two words, gosta/gosto and familia/família, which are the two
// entries of twoMistakes. Change the three together. It is plain ASCII, which the length test
// relies on.
const std::string kPortuguese = "Eu gosta muito de morar em Lisboa com a minha familia";
const std::string kPortugueseFixed = "Eu gosto muito de morar em Lisboa com a minha família";
// Matches the second profile, so it triggers a switch while the first one is active.
const std::string kSpanish = "Me gusta mucho vivir en Madrid con mi familia y mis amigos";
// Cyrillic, and in the language of neither profile.
const std::string kRussian = "Я живу в Москве уже три года вместе с моей семьёй";

json twoMistakes() {
    return json::array({mistake("gosta", "gosto"), mistake("familia", "família", "grammar")});
}

// Each test gets its own World. The first profile, ids[0], is pt-PT at B1 and active; ids[1] is es
// at A2.
struct PipelineTest : ::testing::Test {
    World w;
    std::vector<std::int64_t> ids;
    void SetUp() override { ids = w.addProfiles({{"pt-PT", "B1"}, {"es", "A2"}}); }

    std::vector<json> flowRecords() const {
        std::vector<json> out;
        for (const auto& r : w.log.records())
            out.push_back(r);
        return out;
    }
    // The model runner also writes terminal records, but with a requestId; leaving those out gives
    // the outcome of the whole run. The last match wins, so after several runs it speaks for the
    // latest. Without a match the result is null, and comparing its fields fails the test without
    // a crash.
    json lastTerminal() const {
        json found;
        for (const auto& r : w.log.records())
            if (r["kind"] == "terminal" && !r.contains("requestId"))
                found = r;
        return found;
    }
    // Counts from the last reset of the shared emulator, so constructing another World starts it
    // again at zero.
    std::size_t requestCount() { return emulator().chatRequests().size(); }
};

} // namespace

TEST_F(PipelineTest, CorrectsPastesStoresAndShowsTheResult) {
    // Two items, one of them in two formats, so that a restore which brought back just the plain
    // text would be noticed.
    const std::vector<ClipboardItem> before = {{{"text/plain", "kept"}, {"text/html", "<b>kept</b>"}},
                                               {{"image/png", "PNG"}}};
    w.fake.clipboard.setItems(before);
    w.select(kPortuguese);
    // The usage adds up to 120 + 30 = 150, the total expected in the journal row below.
    emulator().script(
        {{{"content", correctionReply(kPortugueseFixed, twoMistakes(), {"Adoro viver em Lisboa."})},
          {"usage", {{"prompt", 120}, {"completion", 30}}},
          {"cost", 0.002}}});
    w.correct();

    // The corrected text replaced the selection and the clipboard holds what it held before.
    EXPECT_EQ(w.fake.keyboard.pasted(), std::vector<std::string>{kPortugueseFixed});
    EXPECT_EQ(w.fake.clipboard.items(), before);
    // A snapshot still held here would mean that the clipboard had been borrowed and not given
    // back.
    EXPECT_FALSE(w.fake.clipboard.hasSnapshot());

    // The request carries the prompts with the learner's text as data.
    const json requests = emulator().chatRequests();
    // ASSERT stops the test here, since indexing requests[0] is meaningless when nothing was sent.
    ASSERT_EQ(requests.size(), 1u);
    const json& messages = requests[0]["body"]["messages"];
    EXPECT_EQ(messages[1]["content"], "Correct the following text:\n\n" + kPortuguese);
    // The language comes from the interfaceLanguage hook of the World, which answers "en", not
    // from the profile being learned.
    EXPECT_NE(messages[0]["content"].get<std::string>().find("All explanations must be in English."),
              std::string::npos);

    // Stored with its mistakes, the journal row and the popup card.
    const auto stored = w.corrections();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["original"], kPortuguese);
    EXPECT_EQ(stored[0]["profile_id"], ids[0]);
    EXPECT_EQ(stored[0]["source_app"], "desktop-correction");
    EXPECT_EQ(store::listCorrectionErrors(w.store, stored[0]["id"]).size(), 2u);
    const auto rows = w.journalRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["status"], "success");
    EXPECT_EQ(rows[0]["total_tokens"], 150);
    EXPECT_EQ(rows[0]["model"], app::kDefaultModel);

    const json card = w.popup.snapshot()["card"];
    EXPECT_EQ(card["type"], "correction");
    // The card carries the row's id, so the correction must be stored before its card is made.
    EXPECT_EQ(card["payload"]["correctionId"], stored[0]["id"]);
    EXPECT_EQ(card["payload"]["original"], kPortuguese);
    EXPECT_EQ(card["payload"]["corrected"], kPortugueseFixed);
    EXPECT_EQ(card["payload"]["errors"].size(), 2u);
    EXPECT_EQ(card["payload"]["suggestions"], json::array({"Adoro viver em Lisboa."}));
    EXPECT_DOUBLE_EQ(card["payload"]["confidence"].get<double>(), 0.9);
    EXPECT_TRUE(w.fake.popup.isVisible());
    // The result is emitted before the popup is reported as shown. The staging of the hidden popup
    // is filtered out by eventNames.
    EXPECT_EQ(w.eventNames(), (std::vector<std::string>{"correction-result", "popup-shown"}));

    EXPECT_EQ(w.log.trayStatuses(), (std::vector<std::string>{"processing", "success"}));
    EXPECT_TRUE(w.notifications().empty());
    // Both sides of the keep-alive: it pinged during the run and was stopped at its end.
    EXPECT_GT(w.pings, 0);
    EXPECT_FALSE(w.keepAlive.active());
    // With no request and no paste in progress left in the flow state, the next hotkey starts from
    // rest.
    EXPECT_FALSE(w.flow.hasRequest());
    EXPECT_FALSE(w.flow.applying());
}

// Checks the order of all records, the runner's and the pipeline's together. Two terminals are
// expected: the first closes the model call and the last one the run, after validation and
// storing.
TEST_F(PipelineTest, DiagnosticRecordsComeInOrderUnderOneOperation) {
    w.select(kPortuguese);
    emulator().script({{{"content", correctionReply(kPortugueseFixed, twoMistakes())}}});
    w.correct();
    std::vector<std::string> sequence;
    const auto records = w.log.records();
    for (const auto& r : records) {
        // Comparing with the first record ties the run together without knowing the generated id.
        EXPECT_EQ(r["operationId"], records.front()["operationId"]);
        EXPECT_EQ(r["path"], "hotkey_correction");
        // Not every record has to carry a status; value() supplies an empty string where
        // operator[] on a const object requires the key to exist.
        sequence.push_back(r["kind"].get<std::string>() + "/" + r["phase"].get<std::string>() + "/" +
                           r.value("status", ""));
    }
    EXPECT_EQ(sequence, (std::vector<std::string>{"start/prepare/started", "phase/prepare/succeeded",
                                                  "attempt/model_call/started", "phase/model_call/succeeded",
                                                  "terminal/complete/succeeded", "phase/validate/succeeded",
                                                  "phase/persist/succeeded", "terminal/complete/succeeded"}));
    // Learner text never reaches a record.
    EXPECT_EQ(w.log.all().find("Lisboa"), std::string::npos);
}

TEST_F(PipelineTest, TheKeyIsReadWhileTheSelectionIsReadAndAFailureStillWaitsForItsStep) {
    // The key store is asked before the copy: its read runs during the selection's waits.
    std::optional<int> copiesAtRead;
    // The callback notes how many copies had been made at the moment of the read. The optional
    // stays empty if the key is never read, which is told apart from a read at zero copies.
    w.keys.onRead = [&] { copiesAtRead = w.fake.keyboard.copies(); };
    w.select(kPortuguese);
    emulator().script({{{"content", correctionReply(kPortugueseFixed, twoMistakes())}}});
    w.correct();
    ASSERT_TRUE(copiesAtRead.has_value());
    EXPECT_EQ(*copiesAtRead, 0);
    EXPECT_EQ(w.fake.keyboard.pasted(), std::vector<std::string>{kPortugueseFixed});

    // Nothing selected: the early read changes nothing, whatever it found (here: no key).
    w.keys.key.reset();
    // With nullopt the copy finds nothing to put on the clipboard, which is how the pipeline
    // learns that nothing is selected.
    w.fake.keyboard.setSelection(std::nullopt);
    // Emptied so that the has() checks below cannot be met by lines of the first run.
    w.log.entries.clear();
    const auto notified = w.notifications().size();
    w.correct();
    EXPECT_TRUE(w.log.has("no text selected, skipping")) << w.log.all();
    // The missing key has already been found by the early read, yet it must not be reported: the
    // run ends at the selection step, before the step that would complain about credentials.
    EXPECT_FALSE(w.log.has("no API key configured")) << w.log.all();
    EXPECT_EQ(w.notifications().size(), notified);
    EXPECT_FALSE(w.fake.windows.isVisible(platform::WindowLabel::Main)) << "Settings was opened";
}

// The keyboard has no selection set here, so a run that fell back to copying would find nothing to
// correct.
TEST_F(PipelineTest, TheAccessibleSelectionIsUsedWithoutACopy) {
    w.fake.accessibility.setSelection(kPortuguese);
    emulator().script({{{"content", correctionReply(kPortugueseFixed, twoMistakes())}}});
    w.correct();
    EXPECT_EQ(w.fake.keyboard.copies(), 0);
    EXPECT_EQ(w.corrections().size(), 1u);
}

TEST_F(PipelineTest, NothingSelectedEndsIdleWithoutARequest) {
    w.fake.clipboard.setItems({{{"text/plain", "before"}}});
    w.fake.keyboard.setSelection(std::nullopt);
    w.correct();
    // One copy is attempted even though it brings nothing. It is the reason for a snapshot, which
    // the next two checks expect to be put back and released.
    EXPECT_EQ(w.fake.keyboard.copies(), 1);
    EXPECT_EQ(w.fake.clipboard.readText(), "before");
    EXPECT_FALSE(w.fake.clipboard.hasSnapshot());
    EXPECT_EQ(requestCount(), 0u);
    // An empty selection is an ordinary outcome, so the tray returns to idle and not to error, and
    // the user gets no notification.
    EXPECT_EQ(w.log.trayStatuses(), (std::vector<std::string>{"processing", "idle"}));
    EXPECT_EQ(lastTerminal()["status"], "input_rejected");
    EXPECT_EQ(lastTerminal()["errorCategory"], "input");
    EXPECT_TRUE(w.notifications().empty());
}

// A copy that throws differs from one that finds nothing: the tray shows an error and the terminal
// record says transport_failed, although no request was sent.
TEST_F(PipelineTest, AFailedCopyEndsInError) {
    w.fake.keyboard.failCopy("XTest is unavailable");
    w.correct();
    EXPECT_TRUE(w.log.has("readSelection failed: "));
    EXPECT_EQ(w.log.trayStatuses(), (std::vector<std::string>{"processing", "error"}));
    EXPECT_EQ(lastTerminal()["status"], "transport_failed");
    EXPECT_EQ(lastTerminal()["errorCategory"], "unknown");
    EXPECT_EQ(requestCount(), 0u);
}

TEST_F(PipelineTest, ASecondHotkeyDuringTheModelCallSupersedesTheFirstQuietly) {
    // Steps are used up in the order the requests arrive: the first run hangs on the first, the
    // second run gets the reply.
    emulator().script({{{"hang", true}}, {{"content", correctionReply(kPortugueseFixed, twoMistakes())}}});
    w.select(kPortuguese);
    auto first = w.startCorrect();
    // Waiting for the request puts the first run inside its model call. Without it the second
    // press could arrive while the selection is still being read, which is another case.
    ASSERT_TRUE(waitUntil([&] { return requestCount() == 1; }));
    w.correct(); // the second press reads the selection anew and runs to its end
    // The superseded run still has to be driven to its end, because its coroutine uses the World
    // that this test is about to destroy.
    lumetra::test::run(std::move(first));

    // Both presses read the selection, but one paste follows: the cancelled run must not touch the
    // document.
    EXPECT_EQ(w.fake.keyboard.copies(), 2);
    EXPECT_EQ(w.fake.keyboard.pasted(), std::vector<std::string>{kPortugueseFixed});
    EXPECT_TRUE(w.notifications().empty());
    // The first run touched the tray only when it started.
    EXPECT_EQ(w.log.trayStatuses(), (std::vector<std::string>{"processing", "processing", "success"}));
    EXPECT_TRUE(w.log.has("request aborted: new request"));
    std::vector<std::string> terminals;
    // The order matters too: the first run records its cancellation before the second one
    // succeeds.
    for (const auto& r : w.log.records())
        if (r["kind"] == "terminal" && !r.contains("requestId"))
            terminals.push_back(r["status"]);
    EXPECT_EQ(terminals, (std::vector<std::string>{"cancelled", "succeeded"}));
    std::vector<std::string> statuses;
    for (const auto& row : w.journalRows())
        statuses.push_back(row["status"]);
    // The journal has no cancelled state in this case: the aborted call is kept as an error row,
    // while the run's own terminal record says cancelled.
    EXPECT_EQ(statuses, (std::vector<std::string>{"error", "success"}));
    EXPECT_EQ(w.corrections().size(), 1u);
}

TEST_F(PipelineTest, AHotkeyDuringThePasteIsIgnored) {
    // An application that fetches the pasted text late keeps the run applying until it has.
    w.options.pasteBoundMs = 60000;
    // The paste keystroke is issued but the target takes the text only when fetchPending is
    // called, so the test decides how long the run stays in its applying phase. The bound of a
    // minute keeps the timeout out of the way.
    w.fake.keyboard.setFetchesOnPaste(false);
    emulator().script({{{"content", correctionReply(kPortugueseFixed, twoMistakes())}}});
    w.select(kPortuguese);
    auto first = w.startCorrect();
    // The popup appears once the paste has been issued, so its visibility marks the moment when
    // the run is applying.
    ASSERT_TRUE(waitUntil([&] { return w.fake.popup.isVisible(); }));
    ASSERT_TRUE(w.flow.applying());
    // Returns although the first run is still waiting, because a press during the applying phase
    // is dropped and not queued.
    w.correct();
    // Plays the target application reading the clipboard, which is what the first run waits for.
    ASSERT_TRUE(w.fake.keyboard.fetchPending());
    lumetra::test::run(std::move(first));
    EXPECT_TRUE(w.log.has("applying correction, ignoring hotkey"));
    // The ignored press stops before it reads the selection: there is no second copy, no second
    // request and no second processing status.
    EXPECT_EQ(w.fake.keyboard.copies(), 1);
    EXPECT_EQ(w.fake.keyboard.pasted(), std::vector<std::string>{kPortugueseFixed});
    EXPECT_EQ(requestCount(), 1u);
    EXPECT_EQ(w.log.trayStatuses(), (std::vector<std::string>{"processing", "success"}));
    EXPECT_FALSE(w.flow.applying());
}

// Stops the run halfway, between the paste keystroke and the fetch, and checks the state there.
// Giving the clipboard back in that gap would make the target paste the old content.
TEST_F(PipelineTest, ThePopupComesUpOnceThePasteIsIssuedAndTheClipboardGoesBackOnceTheTextWasFetched) {
    const std::vector<ClipboardItem> before = {{{"text/plain", "kept"}}};
    w.fake.clipboard.setItems(before);
    w.options.pasteBoundMs = 60000;
    w.fake.keyboard.setFetchesOnPaste(false);
    emulator().script({{{"content", correctionReply(kPortugueseFixed, twoMistakes())}}});
    w.select(kPortuguese);
    auto run = w.startCorrect();
    ASSERT_TRUE(waitUntil([&] { return w.fake.popup.isVisible(); }));
    // Shown with the new card while the target has the transient text still to fetch.
    EXPECT_EQ(w.popup.snapshot()["card"]["payload"]["corrected"], kPortugueseFixed);
    // While the snapshot is held, the user's own content lives in it and the clipboard offers the
    // correction instead.
    EXPECT_TRUE(w.fake.clipboard.hasSnapshot());
    EXPECT_EQ(w.fake.clipboard.readText(), kPortugueseFixed);
    EXPECT_EQ(w.eventNames(), (std::vector<std::string>{"correction-result", "popup-shown"}));
    // The run ends on the fetch, long before its bound.
    ASSERT_TRUE(w.fake.keyboard.fetchPending());
    // With a bound of 60000 ms, a run that missed the fetch would hold the test here for a minute.
    lumetra::test::run(std::move(run));
    EXPECT_EQ(w.fake.keyboard.pasted(), std::vector<std::string>{kPortugueseFixed});
    EXPECT_EQ(w.fake.clipboard.items(), before);
    EXPECT_FALSE(w.log.has("the pasted text was not fetched in time"));
    EXPECT_FALSE(w.flow.applying());
}

TEST_F(PipelineTest, ATargetThatNeverFetchesThePasteCostsTheBoundAndTheClipboardStillComesBack) {
    const std::vector<ClipboardItem> before = {{{"text/plain", "kept"}, {"text/html", "<b>kept</b>"}}};
    w.fake.clipboard.setItems(before);
    // Short, because this test really waits it out: fetchPending is never called, so the bound
    // alone ends the run.
    w.options.pasteBoundMs = 40;
    w.fake.keyboard.setFetchesOnPaste(false);
    emulator().script({{{"content", correctionReply(kPortugueseFixed, twoMistakes())}}});
    w.select(kPortuguese);
    w.correct();
    EXPECT_TRUE(w.log.has("the pasted text was not fetched in time"));
    EXPECT_EQ(w.fake.clipboard.items(), before);
    EXPECT_FALSE(w.fake.clipboard.hasSnapshot());
    EXPECT_TRUE(w.fake.popup.isVisible());
    // The bound running out is logged but is no failure of the run; the correction is still
    // reported as a success.
    EXPECT_EQ(w.log.trayStatuses(), (std::vector<std::string>{"processing", "success"}));
}

TEST_F(PipelineTest, AHiddenPopupLaysItsCardOutBeforeThePasteAndEveryCardIsPublishedOnceItIsIssued) {
    const std::string secondFix = "Eu adoro viver em Lisboa";
    emulator().script({{{"content", correctionReply(kPortugueseFixed, twoMistakes())}},
                       {{"content", correctionReply(secondFix, twoMistakes())}}});
    // The card is null before the first run, and value() throws on anything but an object, hence
    // the check. An empty string stands for no card.
    const auto shownCard = [&] {
        const json card = w.popup.snapshot()["card"];
        return card.is_object() ? card["payload"].value("corrected", "") : std::string();
    };
    w.fake.keyboard.setFetchesOnPaste(false);
    w.options.pasteBoundMs = 60000;
    // The two rounds differ in the popup: hidden at the start of the first, still up from the
    // first at the start of the second.
    for (const std::string& fix : {kPortugueseFixed, secondFix}) {
        SCOPED_TRACE(fix);
        const bool popupWasShown = w.fake.popup.isVisible();
        const std::string before = shownCard();
        w.select(kPortuguese);
        // The fake lists a paste once its text is fetched. An unchanged count together with a held
        // snapshot therefore means that the paste is out but not yet taken.
        const auto pastesBefore = w.fake.keyboard.pasted().size();
        auto run = w.startCorrect();
        // Visibility alone would be true at once in the second round, so the wait also asks for
        // the new text on the card.
        ASSERT_TRUE(waitUntil([&] { return shownCard() == fix && w.fake.popup.isVisible(); }));
        // The paste was issued before the card was published: the transient text is still out.
        EXPECT_EQ(w.fake.keyboard.pasted().size(), pastesBefore);
        EXPECT_TRUE(w.fake.clipboard.hasSnapshot());
        // The events of both rounds are in the list, so the search is for this round's text. Stage
        // events with a null payload, which take a card back, are passed over.
        const auto staged = std::find_if(w.events.begin(), w.events.end(), [&](const auto& e) {
            return e.first == "popup-stage" && e.second.is_object() &&
                   e.second["payload"].value("corrected", "") == fix;
        });
        // Only a hidden popup's page is given the card to lay out first.
        EXPECT_EQ(staged != w.events.end(), !popupWasShown);
        ASSERT_TRUE(w.fake.keyboard.fetchPending());
        lumetra::test::run(std::move(run));
        EXPECT_EQ(shownCard(), fix);
        // Had the old card carried the same text, the wait above could have ended before anything
        // was published.
        EXPECT_NE(before, fix);
        EXPECT_TRUE(w.fake.popup.isVisible());
    }
    EXPECT_EQ(w.eventNames(), (std::vector<std::string>{"correction-result", "popup-shown",
                                                        "correction-result", "popup-shown"}));
}

// The text is Spanish while the Portuguese profile is active. kSpanish switches profile in the
// same position; this one is too short to justify it, so it is corrected under the active profile.
TEST_F(PipelineTest, AShortTextNeverSwitchesProfile) {
    w.select("Hola amigo mío");
    emulator().script(
        {{{"content", correctionReply("Hola, amigo mío", json::array({mistake("Hola", "Hola,")}))}}});
    w.correct();
    EXPECT_EQ(w.profiles.id(), ids[0]);
    EXPECT_EQ(requestCount(), 1u);
    EXPECT_TRUE(w.notifications().empty());
}

TEST_F(PipelineTest, ATextInNoProfilesLanguageIsRefusedWithTheMismatchText) {
    // The identifier only weighs languages of the text's script, so none of the profiles' languages is a
    // candidate.
    w.select(kRussian);
    w.correct();
    EXPECT_EQ(requestCount(), 0u);
    const auto notes = w.notifications();
    ASSERT_EQ(notes.size(), 1u);
    // The start and the end of the message are checked separately, leaving what stands between
    // them open. The codes are shown in capitals, so pt-PT becomes PT-PT.
    EXPECT_EQ(notes[0].rfind("Detected Russian", 0), 0u) << notes[0];
    const std::string tail = " — not in your profiles (PT-PT, ES). Active: PT-PT · B1.";
    // If the message were shorter than the tail, the subtraction would wrap around and substr
    // would throw std::out_of_range, which also fails the test.
    EXPECT_EQ(notes[0].substr(notes[0].size() - tail.size()), tail) << notes[0];
    EXPECT_EQ(w.log.trayStatuses(), (std::vector<std::string>{"processing", "idle"}));
    EXPECT_EQ(lastTerminal()["status"], "input_rejected");
}

TEST_F(PipelineTest, TextInAnotherProfilesLanguageSwitchesToIt) {
    w.select(kSpanish);
    const std::string fixed = "Me gusta mucho residir en Madrid con mi familia y mis amigos";
    emulator().script(
        {{{"content", correctionReply(fixed + ".", json::array({mistake("vivir", "residir")}))}}});
    w.correct();
    // The switch outlasts the run: the Spanish profile stays active afterwards.
    EXPECT_EQ(w.profiles.id(), ids[1]);
    EXPECT_EQ(w.notifications(), std::vector<std::string>{"Switched to ES · A2 (detected Spanish)."});
    const auto stored = w.corrections();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["profile_id"], ids[1]);
    // The journal row and the stored correction both name the new profile, so the switch must
    // happen before the model is called and not just before storing.
    EXPECT_EQ(w.journalRows()[0]["profile_id"], ids[1]);
}

TEST_F(PipelineTest, NoProfileSwitchDuringPractice) {
    // The Spanish text would normally switch the profile. An active practice turns the switch into
    // a refusal, and the text is not corrected under the old profile either.
    w.practice.active = true;
    w.select(kSpanish);
    w.correct();
    EXPECT_EQ(w.profiles.id(), ids[0]);
    EXPECT_EQ(requestCount(), 0u);
    EXPECT_EQ(w.notifications(),
              std::vector<std::string>{"Finish this practice before switching languages."});
    EXPECT_EQ(w.log.trayStatuses(), (std::vector<std::string>{"processing", "idle"}));
    EXPECT_EQ(lastTerminal()["status"], "input_rejected");
}

TEST_F(PipelineTest, ASelectionOver1000CharactersIsTooLong) {
    std::string text;
    // Each round adds 53 + 2 = 55 characters, so the loop stops after 19 rounds at 1045, and the
    // cut leaves 1001, one above the limit. The text is ASCII, so bytes and characters agree and
    // the cut cannot split a character.
    while (text.size() <= 1000)
        text += kPortuguese + ". ";
    text = text.substr(0, 1001);
    w.select(text);
    w.correct();
    EXPECT_EQ(requestCount(), 0u);
    EXPECT_EQ(w.notifications(), std::vector<std::string>{"Text is too long. Please shorten it."});
    EXPECT_EQ(w.log.trayStatuses(), (std::vector<std::string>{"processing", "idle"}));
    // The length refusal is recorded as a schema failure, unlike the other refusals before a
    // request, which are input_rejected. The tray still goes to idle.
    EXPECT_EQ(lastTerminal()["status"], "schema_failed");
    EXPECT_EQ(lastTerminal()["errorCategory"], "schema");
}

TEST_F(PipelineTest, ATextWithoutMistakesIsPastedAndShownButNotStored) {
    const std::string clean = "Eu gosto muito de morar em Lisboa com a minha família";
    w.select(clean);
    // The reply equals the selection and lists no mistakes, so there is nothing to store.
    emulator().script({{{"content", correctionReply(clean)}}});
    w.correct();
    EXPECT_TRUE(w.corrections().empty());
    EXPECT_EQ(w.fake.keyboard.pasted(), std::vector<std::string>{clean});
    const json payload = w.popup.snapshot()["card"]["payload"];
    // Zero marks a card without a stored row; a failed store shows the same.
    EXPECT_EQ(payload["correctionId"], 0);
    EXPECT_TRUE(payload["errors"].empty());
    EXPECT_EQ(w.log.trayStatuses().back(), "success");
    // Nothing savable: the diagnostics say so although the user saw a result.
    EXPECT_EQ(lastTerminal()["status"], "transport_failed");
    EXPECT_EQ(lastTerminal()["errorCategory"], "unknown");
}

TEST_F(PipelineTest, WithAutoPasteOffOnlyThePopupShowsTheResult) {
    // The setting is saved before the pipeline runs. ASSERT is used because with a failed save the
    // test would check the default behaviour instead.
    ASSERT_TRUE(w.settings.save(app::setting::autoPaste, false));
    w.fake.clipboard.setItems({{{"text/plain", "before"}}});
    w.select(kPortuguese);
    emulator().script({{{"content", correctionReply(kPortugueseFixed, twoMistakes())}}});
    w.correct();
    EXPECT_TRUE(w.fake.keyboard.pasted().empty());
    // Without a paste the correction is not left on the clipboard either; the popup is where the
    // user finds it.
    EXPECT_EQ(w.fake.clipboard.readText(), "before");
    EXPECT_TRUE(w.fake.popup.isVisible());
    EXPECT_EQ(w.popup.snapshot()["card"]["payload"]["corrected"], kPortugueseFixed);
}

TEST_F(PipelineTest, WithThePopupOffOnlyThePasteHappens) {
    ASSERT_TRUE(w.settings.save(app::setting::showPopup, false));
    w.select(kPortuguese);
    emulator().script({{{"content", correctionReply(kPortugueseFixed, twoMistakes())}}});
    w.correct();
    EXPECT_EQ(w.fake.keyboard.pasted().size(), 1u);
    EXPECT_FALSE(w.fake.popup.isVisible());
    EXPECT_FALSE(w.popup.hasCard());
    // With the popup off the pages get no correction-result event, so the event depends on the
    // popup and not just on having a result.
    EXPECT_TRUE(w.eventNames().empty());
}

// Follows one input through two model calls. The first replaces the braced word and yields a
// composed sentence, and the second corrects that sentence. From then on the composed sentence
// takes the place of the selection as the original.
TEST_F(PipelineTest, BracedWordsAreResolvedThenTheSentenceIsCorrected) {
    const std::string input = "Eu {want} ir amanhã";
    const std::string composed = "Eu quero ir amanhã";
    w.select(input);
    // The first reply keeps braces around the sentence's word and the lemma, {quero} and {querer}.
    // They must be gone in the second request and in the stored gap.
    emulator().script(
        {{{"content",
           {{"sentence", "Eu {quero} ir amanhã"},
            {"gaps",
             json::array({{{"lemma", "{querer}"}, {"surface", "quero"}, {"translation", "to want"}}})}}}},
         {{"content", correctionReply("Eu quero ir lá amanhã.",
                                      json::array({mistake("ir amanhã", "ir lá amanhã", "meaning")}),
                                      json::array({"Amanhã quero ir."}))}}});
    w.correct();

    const json requests = emulator().chatRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["body"]["messages"][1]["content"],
              "Resolve the {braced} words and finish this sentence:\n\n" + input);
    EXPECT_NE(requests[0]["body"]["messages"][0]["content"].get<std::string>().find(
                  "You are a European Portuguese writing assistant."),
              std::string::npos);
    // Had the braced input been sent instead, the model would be correcting the placeholder and
    // not the learner's sentence.
    EXPECT_EQ(requests[1]["body"]["messages"][1]["content"], "Correct the following text:\n\n" + composed);

    // The composed sentence is pasted; the popup explains what is still to fix in it.
    EXPECT_EQ(w.fake.keyboard.pasted(), std::vector<std::string>{composed});
    const json payload = w.popup.snapshot()["card"]["payload"];
    EXPECT_EQ(payload["original"], composed);
    EXPECT_EQ(payload["corrected"], "Eu quero ir lá amanhã"); // the added final full stop is removed

    const auto stored = w.corrections();
    ASSERT_EQ(stored.size(), 1u);
    // The row keeps the composed sentence as the original, so the braces typed by the user do not
    // show up in the history.
    EXPECT_EQ(stored[0]["original"], composed);
    const auto gaps = store::listVocabularyGaps(w.store, ids[0]);
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0]["query_text"], "querer");
    EXPECT_EQ(gaps[0]["translation"], "to want");
    // The context column holds JSON as text, so it has to be parsed before its fields can be
    // compared.
    const json context = json::parse(gaps[0]["context"].get<std::string>());
    EXPECT_EQ(context["surface"], "quero");
    // The example kept with the word is the sentence after correction, with "lá" in it, and not
    // the composed one that was pasted.
    EXPECT_EQ(context["sentence"], "Eu quero ir lá amanhã");
    // The action is built from the profile's language code and the lemma without braces, so it
    // names the word in that language.
    EXPECT_EQ(context["saveAction"], "composed:pt-PT:querer");

    // One row per model call: one for resolving the word and one for the correction.
    EXPECT_EQ(w.journalRows().size(), 2u);
    const auto names = w.eventNames();
    // The resolved word is announced before the correction exists, so ask-result comes first.
    EXPECT_EQ(names, (std::vector<std::string>{"ask-result", "correction-result", "popup-shown"}));
    EXPECT_EQ(lastTerminal()["status"], "succeeded");
    EXPECT_EQ(w.log.trayStatuses(), (std::vector<std::string>{"processing", "success"}));
}

TEST_F(PipelineTest, TheRunTimesOut) {
    // Must be set before the first correct(), since build() passes the value to the pipeline.
    w.runTimeoutMs = 300;
    w.select(kPortuguese);
    emulator().script({{{"hang", true}}});
    w.correct();
    // The one request hung; nothing was sent again.
    EXPECT_EQ(requestCount(), 1u);
    EXPECT_EQ(w.notifications(),
              std::vector<std::string>{"No connection. Check your network and try again."});
    EXPECT_EQ(w.log.trayStatuses(), (std::vector<std::string>{"processing", "error"}));
    const auto rows = w.journalRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["status"], "error");
    // The call that was cut off still leaves a journal row, with zero tokens because no usage
    // arrived.
    EXPECT_EQ(rows[0]["total_tokens"], 0);
    EXPECT_EQ(lastTerminal()["status"], "timed_out");
    EXPECT_EQ(lastTerminal()["errorCategory"], "timeout");
    EXPECT_TRUE(w.fake.keyboard.pasted().empty());
    EXPECT_TRUE(w.corrections().empty());
    // The keep-alive has to be stopped on the failure path too, or it would go on pinging after
    // the run.
    EXPECT_FALSE(w.keepAlive.active());
}

// Each case scripts the replies of one run and names what the user, the tray and the diagnostics
// report. Transport failures end in error, while replies that can be read but not accepted end in
// idle.
TEST_F(PipelineTest, ModelFailuresAreNotifiedWithTheirTexts) {
    struct Case {
        json steps;
        std::string notification, tray, status, category;
        std::size_t requests = 0; // checked when not 0
    };
    // Has a corrected text but none of the other fields of a reply, so it does not pass
    // validation.
    const json invalid = {{"content", {{"corrected", "x"}}}};
    const json emptyCorrection = {{"content", correctionReply("")}};
    std::string repeated;
    // Twenty copies of 53 characters and a space make 1080 characters for a selection of 53, about
    // twenty times its length.
    for (int i = 0; i < 20; ++i)
        repeated += kPortugueseFixed + " ";
    const json outOfProportion = {{"content", correctionReply(repeated, twoMistakes())}};
    // 1 << 20 is 1048576 letters.
    const json oneMegabyte = {{"content", correctionReply(std::string(1 << 20, 'a'), twoMistakes())}};
    // The cases with two steps cover the first reply and its one corrective retry. The transport
    // cases script a single step, because no second request is expected.
    const std::vector<Case> cases = {
        {json::array({lumetra::testing::LlmEmulator::failure(402)}),
         "Out of credits. Buy more from Settings → Credits.", "error", "transport_failed", "transport"},
        {json::array({lumetra::testing::LlmEmulator::failure(500)}),
         "AI service is having issues. Try again in a moment.", "error", "transport_failed", "transport"},
        {json::array({invalid, invalid}), "Could not process the request. Please try again.", "idle",
         "schema_failed", "schema"},
        // An empty correction gets the corrective retry, then the same outcome as any invalid answer.
        {json::array({emptyCorrection, emptyCorrection}), "Could not process the request. Please try again.",
         "idle", "schema_failed", "schema", 2},
        // A correction out of all proportion to the selection is no correction: retried, then refused.
        {json::array({outOfProportion, outOfProportion}), "Could not process the request. Please try again.",
         "idle", "schema_failed", "schema", 2},
        {json::array({oneMegabyte, oneMegabyte}), "Could not process the request. Please try again.", "idle",
         "schema_failed", "schema", 2},
        // A body that is not JSON at all ends the run after its one request.
        {json::array({{{"raw", "<html>oops"}, {"status", 200}}}), "AI request failed. Try again.", "error",
         "transport_failed", "transport", 1},
    };
    for (const auto& c : cases) {
        // A fresh World for each case, so that notifications and records start empty. Its
        // constructor also resets the emulator, so the request count starts at zero and the script
        // has to follow it.
        World world;
        world.addProfiles({{"pt-PT", "B1"}});
        world.select(kPortuguese);
        emulator().script(c.steps);
        world.correct();
        SCOPED_TRACE(c.notification);
        EXPECT_EQ(world.notifications(), std::vector<std::string>{c.notification});
        EXPECT_EQ(world.log.trayStatuses().back(), c.tray);
        json terminal;
        // The same selection as in lastTerminal, repeated here because that helper reads the
        // fixture's World and not the local one.
        for (const auto& r : world.log.records())
            if (r["kind"] == "terminal" && !r.contains("requestId"))
                terminal = r;
        EXPECT_EQ(terminal["status"], c.status);
        EXPECT_EQ(terminal["errorCategory"], c.category);
        EXPECT_TRUE(world.fake.keyboard.pasted().empty());
        EXPECT_TRUE(world.corrections().empty());
        EXPECT_FALSE(world.popup.hasCard());
        if (c.requests != 0) {
            EXPECT_EQ(emulator().chatRequests().size(), c.requests);
        }
    }
}

// The popup keeps no earlier card shown as the answer to a later run whose reply was refused.
TEST_F(PipelineTest, AReplyOutOfProportionShowsTheErrorAndNeverTheEarlierCard) {
    w.select(kPortuguese);
    emulator().script({{{"content", correctionReply(kPortugueseFixed, twoMistakes())}}});
    w.correct();
    ASSERT_EQ(w.fake.popup.shows(), 1);
    ASSERT_EQ(w.corrections().size(), 1u);
    // A copy taken before the second run, so that the comparison covers the content of the list
    // and not just its length.
    const auto pasted = w.fake.keyboard.pasted();
    auto results = [this] {
        const auto names = w.eventNames();
        return std::count(names.begin(), names.end(), std::string(kCorrectionResultEvent));
    };
    const auto resultsBefore = results();

    const json huge = {{"content", correctionReply(std::string(1 << 20, 'a'), twoMistakes())}};
    w.select(kPortuguese);
    // Two replies, because the first refusal is followed by the corrective retry.
    emulator().script({huge, huge});
    w.correct();
    EXPECT_EQ(w.notifications().back(), "Could not process the request. Please try again.");
    EXPECT_EQ(w.fake.keyboard.pasted(), pasted) << "nothing more pasted";
    EXPECT_EQ(w.corrections().size(), 1u) << "nothing more stored";
    // The two refused replies add no journal row, unlike a call that was aborted or timed out,
    // which leaves an error row.
    EXPECT_EQ(w.journalRows().size(), 1u);
    EXPECT_EQ(w.fake.popup.shows(), 1) << "the popup is not shown again for the refused reply";
    EXPECT_EQ(results(), resultsBefore) << "no card published for it";
}

// Both cases end before a request is sent. They differ in whether the user can solve the problem
// in Settings: a missing key opens the page, a locked store does not.
TEST_F(PipelineTest, CredentialProblemsAreNotifiedAndSomeOpenSettings) {
    struct Case {
        std::optional<std::string> key, failure;
        std::string notification;
        bool opensSettings;
    };
    const std::vector<Case> cases = {
        {std::string(""), std::nullopt, "No API key configured. Set it in Settings.", true},
        {std::nullopt, std::string("keyring locked"),
         "Secure storage is unavailable. Restart the app and try again.", false},
    };
    for (const auto& c : cases) {
        World world;
        world.addProfiles({{"pt-PT", "B1"}});
        world.keys.key = c.key;
        world.keys.failure = c.failure;
        world.select(kPortuguese);
        world.correct();
        SCOPED_TRACE(c.notification);
        EXPECT_EQ(world.notifications(), std::vector<std::string>{c.notification});
        EXPECT_EQ(world.log.trayStatuses(), (std::vector<std::string>{"processing", "error"}));
        bool navigated = false;
        // Looks through the raw events for a navigation to the settings page; the window's focus
        // is checked separately below.
        for (const auto& [name, payload] : world.events)
            navigated = navigated || (name == "navigate" && payload == json{{"page", "settings"}});
        EXPECT_EQ(navigated, c.opensSettings);
        EXPECT_EQ(world.fake.windows.isFocused(platform::WindowLabel::Main), c.opensSettings);
        EXPECT_EQ(requestCount(), 0u);
    }
}

TEST_F(PipelineTest, AFailedStoreStillPastesAndShows) {
    // The run has to begin under one write token and store under another, so this one is set
    // before it starts.
    w.store.setCurrentWriteToken(store::WriteToken{std::string("someone"), 3});
    w.select(kPortuguese);
    emulator().script({{{"content", correctionReply(kPortugueseFixed, twoMistakes())}}});
    // Started without waiting for the end, which leaves room to change the token while the run is
    // suspended.
    auto run = w.startCorrect();
    // A sign-out while the model works: the run's write token is stale by the time it stores.
    w.store.setCurrentWriteToken(store::WriteToken{});
    lumetra::test::run(std::move(run));
    EXPECT_TRUE(w.log.has("failed to save correction: "));
    EXPECT_TRUE(w.corrections().empty());
    EXPECT_EQ(w.fake.keyboard.pasted().size(), 1u);
    // A card with id 0 tells the page that there is no stored row behind it, while the paste and
    // the success status stay as usual.
    EXPECT_EQ(w.popup.snapshot()["card"]["payload"]["correctionId"], 0);
    EXPECT_EQ(w.log.trayStatuses().back(), "success");
}

TEST_F(PipelineTest, AFailedPasteLeavesTheCorrectionOnTheClipboard) {
    w.fake.keyboard.failPaste("no focused window");
    w.select(kPortuguese);
    emulator().script({{{"content", correctionReply(kPortugueseFixed, twoMistakes())}}});
    w.correct();
    EXPECT_EQ(w.notifications(), std::vector<std::string>{"AI request failed. Try again."});
    EXPECT_EQ(w.log.trayStatuses().back(), "error");
    // Unlike after a successful paste, the earlier clipboard content is not put back, so the user
    // can still paste the correction by hand.
    EXPECT_EQ(w.fake.clipboard.readText(), kPortugueseFixed);
    // If the flag stayed set after a failure, later hotkeys would be ignored.
    EXPECT_FALSE(w.flow.applying());
    EXPECT_EQ(lastTerminal()["status"], "transport_failed");
    // The card the hidden popup laid out for the paste is taken back, and no result went out.
    EXPECT_FALSE(w.fake.popup.isVisible());
    EXPECT_TRUE(w.popup.snapshot()["card"].is_null());
    // A popup-stage event with a null payload is what withdraws the card that was laid out in
    // advance.
    EXPECT_NE(
        std::find(w.events.begin(), w.events.end(), std::pair<std::string, json>{"popup-stage", nullptr}),
        w.events.end());
    // No correction-result was emitted, so publishing the result has to wait until the paste has
    // been issued.
    EXPECT_TRUE(w.eventNames().empty());
}

// Four worlds cover both questions: whether the focused element accepts text, and whether the
// popup is turned on. The setting decides about the popup only while the text could be written
// into the field.
TEST_F(PipelineTest, WhereNoKeystrokesReachTheApplicationTheFieldOrThePopupTakesTheCorrection) {
    struct Case {
        const char* name;
        bool writable; // the focused element offers editable text
        bool showPopup;
    };
    for (const Case& c :
         {Case{"editable text", true, true}, Case{"editable text, popup off", true, false},
          Case{"no editable text", false, true}, Case{"no editable text, popup off", false, false}}) {
        World w;
        w.addProfiles({{"pt-PT", "B1"}});
        ASSERT_TRUE(w.settings.save(app::setting::showPopup, c.showPopup));
        // Without keystrokes neither a copy nor a paste can work, so the selection is supplied
        // through accessibility.
        w.fake.keyboard.setSendsKeys(false);
        w.fake.accessibility.setSelection(kPortuguese);
        w.fake.accessibility.setWritable(c.writable);
        w.fake.clipboard.setItems({{{"text/plain", "before"}}});
        // The count is stricter than comparing the text: borrowing the clipboard and restoring it
        // would leave "before" in place but raise the count.
        const int64_t clipboardChanges = w.fake.clipboard.changeCount();
        emulator().script({{{"content", correctionReply(kPortugueseFixed, twoMistakes())}}});
        w.correct();

        EXPECT_TRUE(w.fake.keyboard.pasted().empty()) << c.name;
        EXPECT_EQ(w.fake.clipboard.changeCount(), clipboardChanges) << c.name;
        EXPECT_EQ(w.fake.clipboard.readText(), "before") << c.name;
        EXPECT_EQ(w.corrections().size(), 1u) << c.name;
        EXPECT_EQ(w.log.trayStatuses().back(), "success") << c.name;
        if (c.writable) {
            // The text is replaced through accessibility, which is why the keyboard's paste list
            // stays empty in this case too.
            EXPECT_EQ(w.fake.accessibility.replacements(), std::vector<std::string>{kPortugueseFixed})
                << c.name;
            EXPECT_TRUE(w.notifications().empty()) << c.name;
            EXPECT_EQ(w.fake.popup.isVisible(), c.showPopup) << c.name;
        } else {
            // Not pasted: the popup shows it with its copy button, whatever the setting, and the user is
            // told.
            EXPECT_EQ(w.notifications(),
                      std::vector<std::string>{"The correction could not be pasted on this desktop."})
                << c.name;
            EXPECT_TRUE(w.fake.popup.isVisible()) << c.name;
            EXPECT_EQ(w.popup.snapshot()["card"]["payload"]["corrected"], kPortugueseFixed) << c.name;
            EXPECT_TRUE(w.log.has("no keystrokes on this desktop and no editable text")) << c.name;
        }
    }
}

TEST_F(PipelineTest, InATerminalTheHighlightedTextIsCorrectedWithoutAnyKeystroke) {
    struct Case {
        std::vector<std::string> windowClass;
        std::vector<std::string> addedInSettings;
    };
    // The first two are recognised by their window class without a setting, whereas sakura becomes
    // a terminal through the terminalApps setting.
    for (const Case& c : {Case{{"xterm", "XTerm"}, {}}, Case{{"gnome-terminal-server", "Gnome-terminal"}, {}},
                          Case{{"sakura", "Sakura"}, {"sakura"}}}) {
        World w;
        w.addProfiles({{"pt-PT", "B1"}});
        ASSERT_TRUE(w.settings.set("terminalApps", c.addedInSettings));
        // Even with the popup turned off: in a terminal it is the only place the correction can go.
        ASSERT_TRUE(w.settings.save(app::setting::showPopup, false));
        w.fake.focusedApp.setWindowClass(c.windowClass);
        w.fake.focusedApp.setHighlighted(kPortuguese);
        w.fake.clipboard.setItems({{{"text/plain", "before"}}});
        // A decoy: if the run copied after all, this text would turn up in the request and the
        // comparison with kPortuguese would fail.
        w.select("the copy path must not be used");
        const int64_t clipboardChanges = w.fake.clipboard.changeCount();
        emulator().script({{{"content", correctionReply(kPortugueseFixed, twoMistakes())}}});
        w.correct();

        const std::string name = c.windowClass.front();
        EXPECT_EQ(w.fake.keyboard.copies(), 0) << name;
        EXPECT_TRUE(w.fake.keyboard.pasted().empty()) << name;
        EXPECT_EQ(w.fake.clipboard.changeCount(), clipboardChanges) << name;
        EXPECT_EQ(w.fake.clipboard.readText(), "before") << name;
        // Index 0 is this world's request, since constructing the World has reset the emulator.
        EXPECT_EQ(emulator().chatRequests()[0]["body"]["messages"][1]["content"],
                  "Correct the following text:\n\n" + kPortuguese)
            << name;
        EXPECT_TRUE(w.fake.popup.isVisible()) << name;
        EXPECT_EQ(w.popup.snapshot()["card"]["payload"]["corrected"], kPortugueseFixed) << name;
        EXPECT_EQ(w.corrections().size(), 1u) << name;
        EXPECT_TRUE(w.log.has("terminal focused (")) << name;
    }
}

TEST_F(PipelineTest, InATerminalWithNothingHighlightedNothingIsSentOrTyped) {
    // Terminals where Control+Shift+C is not a copy: xterm hands it to the program as Control+C, urxvt starts
    // a code-point entry, a terminal the user added is unknown.
    struct Case {
        std::vector<std::string> windowClass;
        std::vector<std::string> addedInSettings;
    };
    // No highlighted text is set in these worlds, so the highlight is read once and comes back
    // empty. The run has to end there instead of trying a key combination that means something
    // else in these terminals.
    for (const Case& c : {Case{{"xterm", "XTerm"}, {}}, Case{{"urxvt", "URxvt"}, {}},
                          Case{{"sakura", "Sakura"}, {"sakura"}}}) {
        World w;
        w.addProfiles({{"pt-PT", "B1"}});
        ASSERT_TRUE(w.settings.set("terminalApps", c.addedInSettings));
        w.fake.focusedApp.setWindowClass(c.windowClass);
        w.select("the copy path must not be used");
        // Taken after the World is constructed, because the constructor resets the count.
        const std::size_t before = requestCount();
        w.correct();
        const std::string name = c.windowClass.front();
        EXPECT_EQ(w.fake.focusedApp.highlightReads(), 1) << name;
        EXPECT_EQ(w.fake.keyboard.copies(), 0) << name;
        EXPECT_EQ(w.fake.keyboard.terminalCopies(), 0) << name;
        EXPECT_EQ(requestCount(), before) << name;
        // Ends like an empty selection elsewhere: idle, with no error.
        EXPECT_EQ(w.log.trayStatuses(), (std::vector<std::string>{"processing", "idle"})) << name;
    }
}

TEST_F(PipelineTest,
       InATerminalWhoseCopyKeyIsControlShiftCTheSelectionIsCopiedWithItWhenNothingIsHighlighted) {
    // gnome-terminal also appears among the terminals read through their highlighted text. The
    // highlight comes first, and the copy key is a fallback for when it is empty.
    for (const std::vector<std::string>& windowClass : {std::vector<std::string>{"kitty", "kitty"},
                                                        {"gnome-terminal-server", "Gnome-terminal"},
                                                        {"st-256color", "st-256color"}}) {
        World w;
        w.addProfiles({{"pt-PT", "B1"}});
        w.fake.focusedApp.setWindowClass(windowClass);
        w.fake.clipboard.setItems({{{"text/plain", "before"}}});
        w.select(kPortuguese);
        const std::size_t before = requestCount();
        emulator().script({{{"content", correctionReply(kPortugueseFixed, twoMistakes())}}});
        w.correct();

        const std::string name = windowClass.front();
        // The two counters tell the terminal combination from the ordinary copy, which must not be
        // sent to a terminal.
        EXPECT_EQ(w.fake.keyboard.terminalCopies(), 1) << name;
        EXPECT_EQ(w.fake.keyboard.copies(), 0) << name;
        EXPECT_TRUE(w.fake.keyboard.pasted().empty()) << name;
        // The terminal copy overwrites the clipboard, so the earlier text has to be put back
        // afterwards even though nothing is pasted.
        EXPECT_EQ(w.fake.clipboard.readText(), "before") << name;
        ASSERT_EQ(requestCount(), before + 1) << name;
        EXPECT_EQ(emulator().chatRequests().back()["body"]["messages"][1]["content"],
                  "Correct the following text:\n\n" + kPortuguese)
            << name;
        EXPECT_TRUE(w.fake.popup.isVisible()) << name;
        EXPECT_EQ(w.corrections().size(), 1u) << name;
    }
    // Nothing selected either: the clipboard does not change, nothing is sent.
    w.fake.focusedApp.setWindowClass({"kitty", "kitty"});
    w.fake.keyboard.setSelection(std::nullopt);
    // From here on the fixture's own World is used. The emulator still counts the last loop
    // world's request, so the check compares with this number and not with zero.
    const std::size_t sent = requestCount();
    w.correct();
    // The copy was tried, and the unchanged clipboard is what shows that nothing was selected.
    EXPECT_EQ(w.fake.keyboard.terminalCopies(), 1);
    EXPECT_EQ(requestCount(), sent);
    EXPECT_EQ(lastTerminal()["status"], "input_rejected");
    EXPECT_TRUE(w.log.has("clipboard unchanged after Ctrl+Shift+C"));
}

TEST_F(PipelineTest, AStoreThatKeepsNothingIsToldOncePerRun) {
    // What a read-only file does to every write.
    w.store.db().execute("PRAGMA query_only = ON");
    // The second run finds the same broken store. A notice sent per run would make two, and one is
    // expected after the loop.
    for (int run = 0; run < 2; ++run) {
        w.select(kPortuguese);
        emulator().script({{{"content", correctionReply(kPortugueseFixed, twoMistakes())}}});
        w.correct();
        // The user still gets the correction …
        EXPECT_EQ(w.fake.keyboard.pasted().size(), std::size_t(run + 1));
        EXPECT_TRUE(w.fake.popup.isVisible());
        // The diagnostics record a failure because nothing was saved, although the user got both
        // the paste and the popup.
        EXPECT_EQ(lastTerminal()["status"], "transport_failed");
    }
    // … and hears once that the history is not kept, why in its own language (SQLite's text is for the log).
    ASSERT_EQ(w.notifications().size(), 1u);
    EXPECT_NE(w.notifications()[0].find("Your history is not being saved: "), std::string::npos);
    EXPECT_NE(w.notifications()[0].find("its folder cannot be written to."), std::string::npos)
        << w.notifications()[0];
    // SQLite's own message for this state contains "readonly", so its absence shows that the raw
    // error text did not reach the user.
    EXPECT_EQ(w.notifications()[0].find("readonly"), std::string::npos) << w.notifications()[0];
    EXPECT_EQ(w.store.health().status()["problem"], "notSaving");
    w.store.db().execute("PRAGMA query_only = OFF");
    EXPECT_TRUE(w.corrections().empty());
}
