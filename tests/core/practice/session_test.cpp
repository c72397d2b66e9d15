// Practice sessions end to end over a real database and the model emulator.
#include "practice_test_support.hpp"

#include "core/base/uuid.hpp"
#include "core/practice/journal.hpp"
#include "core/practice/progress.hpp"
#include "core/practice/word_cards.hpp"

#include <gtest/gtest.h>
#include <iostream>

using namespace lumetra;
using namespace lumetra::practice;
using namespace lumetra::practice::test;

namespace {

// With notes in the interface language, so a correct fix needs no explanation request.
json threeWords() {
    json s = sentence("Eu moro aqui.", "Eu mora aqui.", "I live here.");
    s["teachingFeedback"] = json::array(
        {{{"original", "mora"}, {"fixed", "moro"}, {"explanation", "The verb agrees with its subject."}}});
    s["teachingLanguage"] = "en";
    return json::array({s});
}

// The tests drive the session by the same calls the page would cause and check mostly the
// snapshot. run() waits until a task has finished, so after start() the queue is loaded and the
// phase is settled.
struct SessionTest : ::testing::Test {
    World w;
    std::int64_t profile = w.addProfile();

    PracticeSession& s() { return w.session(); }
    void start(std::optional<Launch> launch = std::nullopt) { w.run(s().open(launch)); }
    json state() { return w.practice().snapshot(); }
    // Types the reference answer of the current exercise (a local match).
    void answerRight() {
        const Exercise* e = s().current();
        // A failed ASSERT leaves this helper only; the calling test goes on.
        ASSERT_TRUE(e);
        if (e->type == "word_order") {
            // Select the words in the order of the answer.
            std::vector<bool> used(s().snapshot()["availableWords"].size(), false);
            std::string rest = e->correctAnswer;
            // Copied before the first word is toggled, so the positions passed to toggleWord
            // remain those of the original list.
            const auto words = s().snapshot()["availableWords"];
            for (std::string part; !rest.empty();) {
                // Cuts the answer at its spaces: "Eu moro aqui." gives "Eu", "moro" and "aqui.".
                // Without a further space the rest becomes empty and the loop ends.
                const auto at = rest.find(' ');
                part = rest.substr(0, at);
                rest = at == std::string::npos ? "" : rest.substr(at + 1);
                // The used flags matter when a word occurs twice: the second occurrence must take
                // another tile, since toggling the same one again would not add a word.
                for (std::size_t i = 0; i < words.size(); ++i)
                    if (!used[i] && (words[i] == part || words[i] == part + ".")) {
                        used[i] = true;
                        s().toggleWord(words[i], static_cast<int>(i));
                        break;
                    }
            }
            s().setAnswer(e->correctAnswer);
        } else {
            s().setAnswer(e->correctAnswer);
        }
        // Ends at the feedback of this exercise; the caller still has to call handleNext to move
        // on.
        w.run(s().handleSubmit());
    }
};

} // namespace

// Both exercises belong to one material, so their two grades go to the same progress row, one
// after the other, when the session finishes.
TEST_F(SessionTest, TwoCorrectAnswersOnOneNewMaterialGiveRepetitionsTwoAndIntervalSix) {
    const auto material = w.addSentenceMaterial(profile, threeWords());
    start(Launch{2, std::nullopt});
    ASSERT_EQ(state()["phase"], "exercise");
    EXPECT_EQ(state()["total"], 2);
    answerRight();
    EXPECT_EQ(state()["phase"], "feedback");
    EXPECT_EQ(state()["lastResult"]["isCorrect"], true);
    // Grade 5 rests on the test answering within five seconds, which a local match without a model
    // call does easily.
    EXPECT_EQ(state()["lastResult"]["grade"], 5);
    // Nothing reaches the progress row before the session finishes.
    EXPECT_EQ(w.progressOf(material)["repetitions"], 0);
    w.run(s().handleNext());
    answerRight();
    w.run(s().handleNext());
    EXPECT_EQ(state()["phase"], "summary");
    const json progress = w.progressOf(material);
    // The two grades are applied in turn and not merged: the first success gives repetitions 1 and
    // interval 1, the second repetitions 2 and interval 6.
    EXPECT_EQ(progress["repetitions"], 2);
    EXPECT_EQ(progress["interval"], 6);
    EXPECT_EQ(progress["state"], "learning");
    EXPECT_EQ(state()["summary"]["correct"], 2);
    EXPECT_EQ(state()["summary"]["graded"], 2);
    EXPECT_EQ(w.count("exercise_reviews"), 2);
    EXPECT_EQ(w.count("practice_attempts"), 0) << "local matches skip the journal";
    EXPECT_TRUE(emulator().chatRequests().empty());
}

TEST_F(SessionTest, AJudgedWrongAnswerIsJournalledGradedAndCapturesTheNewMistake) {
    w.addSentenceMaterial(profile, threeWords());
    // A limit of 4 takes all the exercises of the one sentence, so a translate exercise is certain
    // to come, whatever the order. A smaller limit could leave it out and the loop below would run
    // off the end of the session.
    start(Launch{4, std::nullopt});
    // Walk to the translate exercise.
    while (s().current()->type != "translate") {
        answerRight();
        w.run(s().handleNext());
    }
    // Scripted after the walk, so that a model request made on the way cannot use up the reply
    // meant for the judge.
    emulator().script(json::array(
        {{{"content",
           judgeReply(
               "wrong", json::array({judgeError("vivo", "moro", "word-choice")}),
               {{"category", "word-choice"}, {"original", "vivo"}, {"fixed", "moro"}, {"isNewPattern", true}})
               .dump()},
          {"usage", {{"prompt", 50}, {"completion", 20}}}}}));
    // Differs from the reference "Eu moro aqui.", so there is no local match and the answer goes
    // to the judge.
    s().setAnswer("Eu vivo aqui");
    w.run(s().handleSubmit());
    const json st = state();
    ASSERT_EQ(st["phase"], "feedback") << st.dump();
    EXPECT_EQ(st["lastResult"]["isCorrect"], false);
    EXPECT_EQ(st["lastResult"]["grade"], 0);
    EXPECT_EQ(st["feedback"]["explanationState"], "ready");
    ASSERT_EQ(st["mistakeCandidates"].size(), 1u);
    // The mistake is already saved when handleSubmit has finished; the test makes no save call of
    // its own. The new-pattern deviation in the judge's reply is what puts it on the list.
    EXPECT_EQ(st["mistakeCandidates"][0]["saveState"], "saved");
    EXPECT_EQ(st["mistakeCandidates"][0]["learnerContext"], "Eu vivo aqui");

    // The attempt is graded, its review written, its capture stored once as a practice-judge correction.
    const json attempt = w.store.db().selectOne("SELECT status, user_answer FROM practice_attempts");
    EXPECT_EQ(attempt["status"], "graded");
    const auto corrections = w.store.db().select("SELECT source_app FROM corrections");
    ASSERT_EQ(corrections.size(), 1u);
    EXPECT_EQ(corrections[0]["source_app"], "practice-judge");
    EXPECT_EQ(w.count("llm_requests"), 1);

    // The judge saw the learner's sentence as data with the reference context. (A correct fix on the way
    // asked for an explanation of its change first.)
    std::string user;
    // Picks the judge's request by how its user message begins, since the emulator's list may hold
    // requests of other tasks too. Message 0 is skipped; the learner's text is in message 1.
    for (const auto& request : emulator().chatRequests())
        if (const std::string content = request["body"]["messages"][1]["content"];
            content.find("Exercise type: ") == 0)
            user = content;
    EXPECT_NE(user.find("Exercise type: translate\n"), std::string::npos);
    EXPECT_NE(user.find("Learner's answer: Eu vivo aqui"), std::string::npos);
    EXPECT_NE(user.find("Source meaning: I live here."), std::string::npos);

    // The session's own answer-check records carry the time since the check started.
    int persisted = 0;
    // The log holds each record as one line of JSON text, so the fields are looked for as
    // substrings, quotation marks included.
    for (const auto& entry : w.log)
        if (entry.message.find("\"path\":\"practice_answer_check\"") != std::string::npos &&
            entry.message.find("\"phase\":\"persist\"") != std::string::npos) {
            ++persisted;
            EXPECT_NE(entry.message.find("\"durationMs\":"), std::string::npos) << entry.message;
        }
    EXPECT_EQ(persisted, 1);

    EXPECT_TRUE(w.run(s().endEarly()));
    // The attempt moves from graded to settled when the session ends. Graded means that the
    // verdict is stored; the progress row follows with the settling.
    EXPECT_EQ(w.store.db().selectOne("SELECT status FROM practice_attempts")["status"], "settled");
}

// A judge that cannot decide must cost the learner nothing: the attempt stays pending in the
// journal, and no grade reaches the progress row.
TEST_F(SessionTest, AnIndeterminateCheckPausesThePracticeWithoutAGrade) {
    const auto material = w.addSentenceMaterial(profile, threeWords());
    start(Launch{1, std::nullopt});
    emulator().script(json::array({{{"content", judgeReply("indeterminate").dump()}}}));
    // With a limit of 1 the type of the exercise is random. A word_order exercise gets its own
    // words in a wrong order, the others a text that matches no reference.
    s().setAnswer(s().current()->type == "word_order" ? "aqui Eu moro" : "totalmente diferente");
    w.run(s().handleSubmit());
    json st = state();
    EXPECT_EQ(st["phase"], "exercise");
    EXPECT_EQ(st["checkFailed"], true);
    EXPECT_EQ(st["checkFailedOffline"], false);
    const json attempt =
        w.store.db().selectOne("SELECT status, failure_code, retry_count FROM practice_attempts");
    EXPECT_EQ(attempt["status"], "pending");
    EXPECT_EQ(attempt["failure_code"], "unknown");
    EXPECT_EQ(attempt["retry_count"], 1);
    // The session cannot go on: submitting again does nothing.
    w.run(s().handleSubmit());
    // Still the one request of the first submission, which shows that the second was stopped
    // before the model was asked.
    EXPECT_EQ(emulator().chatRequests().size(), 1u);
    EXPECT_TRUE(w.run(s().endEarly()));
    st = state();
    // The unchecked answer has a count of its own in the summary and is not among the graded ones,
    // so it looks neither right nor wrong.
    EXPECT_EQ(st["summary"]["unverified"], 1);
    EXPECT_EQ(st["summary"]["graded"], 0);
    EXPECT_EQ(w.progressOf(material)["repetitions"], 0);
}

TEST_F(SessionTest, AJudgeThatDoesNotAnswerInTimeFailsTheCheckAsOffline) {
    // Set before the first use of the session, because World::practice() hands the options over
    // when it builds the service.
    w.options.judgeTimeoutMs = 300;
    w.addSentenceMaterial(profile, threeWords());
    start(Launch{1, std::nullopt});
    // The emulator takes the request and does not reply, so the wait ends through the limit of 300
    // ms. The page is told the check failed offline, and the journal keeps the more exact
    // "timeout".
    emulator().script(json::array({{{"hang", true}}}));
    s().setAnswer("nada a ver com isto");
    w.run(s().handleSubmit());
    const json st = state();
    EXPECT_EQ(st["checkFailed"], true);
    EXPECT_EQ(st["checkFailedOffline"], true);
    EXPECT_EQ(w.store.db().selectOne("SELECT failure_code FROM practice_attempts")["failure_code"],
              "timeout");
}

TEST_F(SessionTest, EndingAtTheFirstExerciseCountsItAsSkipped) {
    w.addSentenceMaterial(profile, threeWords());
    start();
    ASSERT_EQ(state()["phase"], "exercise");
    EXPECT_TRUE(w.run(s().endEarly()));
    const json summary = state()["summary"];
    // No answer was given, so the exercise is in neither count: unverified is for answers that
    // were submitted but not judged.
    EXPECT_EQ(summary["graded"], 0);
    EXPECT_EQ(summary["unverified"], 0);
    EXPECT_FALSE(w.run(s().endEarly())) << "refused at the summary";
}

// There is no material, and without a key none can be generated, so the session opens in its empty
// phase and does not fail.
TEST_F(SessionTest, NothingToPractiseAndNoAccessIsEmpty) {
    w.keys.key.reset();
    start();
    EXPECT_EQ(state()["phase"], "empty_no_data");
    // A limit of 0 is refused while the launch is read, before a session could start with nothing
    // to show.
    EXPECT_THROW(launchFromJson(json{{"limit", 0}}), std::invalid_argument);
    EXPECT_EQ(launchFromJson(json{{"limit", 5}, {"sources", {{{"type", "vocabulary_gap"}, {"id", 3}}}}})
                  .sources->size(),
              1u);
}

TEST_F(SessionTest, DontKnowGradesZeroWithAnEmptyAnswer) {
    const auto material = w.addSentenceMaterial(profile, threeWords());
    start(Launch{4, std::nullopt});
    // Either of the two types will do, and a limit of 4 makes sure that one comes. For the other
    // types the call must leave the phase alone, so the exercise can still be answered afterwards.
    while (s().current()->type != "fill_gap" && s().current()->type != "fix") {
        w.run(s().handleDontKnow());
        EXPECT_EQ(state()["phase"], "exercise") << "only fill_gap and fix offer it";
        answerRight();
        w.run(s().handleNext());
    }
    w.run(s().handleDontKnow());
    EXPECT_EQ(state()["phase"], "feedback");
    EXPECT_EQ(state()["lastResult"]["isCorrect"], false);
    EXPECT_EQ(state()["lastResult"]["grade"], 0);
    // The empty text is what tells a skipped answer from a wrong one in the snapshot, and the same
    // empty text is stored with the review below.
    EXPECT_EQ(state()["lastUserAnswer"], "");
    EXPECT_TRUE(w.run(s().endEarly()));
    EXPECT_GE(state()["summary"]["wrong"], 1);
    // Right answers on the way may have raised the repetitions first; the final 0 sets them back.
    // With grades 5, 5, 0 they go 1, 2, 0.
    EXPECT_EQ(w.progressOf(material)["repetitions"], 0) << "the last grade applied was a 0";
    EXPECT_EQ(w.store.db().selectOne(
                  "SELECT user_answer FROM exercise_reviews WHERE is_correct = 0")["user_answer"],
              "");
}

TEST_F(SessionTest, TheSummaryListsEachMissedAnswerWithTheRightOne) {
    w.addSentenceMaterial(profile, threeWords());
    start(Launch{4, std::nullopt});
    // Right answers until the translation, which is answered wrong.
    while (s().current()->type != "translate") {
        answerRight();
        w.run(s().handleNext());
    }
    // A copy, because the session leaves this exercise when it ends and a pointer to the current
    // one could not be relied on for the comparison below.
    const Exercise missed = *s().current();
    emulator().script(json::array(
        {{{"content",
           judgeReply("wrong", json::array({judgeError("vivo", "moro", "word-choice")})).dump()}}}));
    s().setAnswer("Eu vivo aqui");
    w.run(s().handleSubmit());
    ASSERT_EQ(state()["lastResult"]["isCorrect"], false) << state().dump();
    EXPECT_TRUE(w.run(s().endEarly()));
    // The right answers given before the translation were part of the same session, so a list of
    // exactly one entry shows that they were filtered out.
    const json list = state()["summary"]["missed"];
    ASSERT_EQ(list.size(), 1u) << "right answers are not listed";
    EXPECT_EQ(list[0]["prompt"], missed.prompt);
    EXPECT_EQ(list[0]["answer"], "Eu vivo aqui");
    EXPECT_EQ(list[0]["correctAnswer"], missed.correctAnswer);
}

// Suspending says the material is known, so the grade 5 earned a moment earlier is dropped with it
// and no progress event is written. Both exercises belong to that material, so nothing is left and
// the session goes straight to its summary.
TEST_F(SessionTest, IKnowThisSuspendsTheMaterialAndDropsItsLocalGrades) {
    const auto material = w.addSentenceMaterial(profile, threeWords());
    start(Launch{2, std::nullopt});
    answerRight();
    w.run(s().handleNext());
    w.run(s().handleSuspend());
    EXPECT_EQ(state()["phase"], "summary");
    EXPECT_EQ(w.progressOf(material)["state"], "suspended");
    EXPECT_EQ(w.count("practice_progress_events"), 0);
    w.run(s().handlePracticeAgain());
    EXPECT_EQ(state()["phase"], "empty_no_data") << "a suspended material is not offered again";
}

// A gap with a learning unit gets its card material when the session starts, and that one material
// yields the two exercises graded here, one remembered and one forgotten.
TEST_F(SessionTest, WordCardsAreSelfGradedThroughTheJournal) {
    w.addGap(profile, "saudade", "longing",
             json{{"learningUnit", {{"text", "saudade"}, {"meaning", "longing"}, {"meaningLang", "en"}}}});
    start();
    ASSERT_EQ(state()["phase"], "exercise");
    ASSERT_EQ(state()["isCard"], true);
    EXPECT_EQ(w.count("exercise_materials"), 1);
    // A grade given before the answer is shown must be ignored: the choice stays null and the
    // session stays on the card.
    w.run(s().gradeCard(true));
    EXPECT_EQ(state()["card"]["choice"], nullptr) << "not revealed yet";
    s().revealCardAnswer();
    w.run(s().gradeCard(true));
    EXPECT_EQ(s().currentIndex(), 1u) << "a committed card moves on by itself";
    s().revealCardAnswer();
    w.run(s().gradeCard(false));
    ASSERT_EQ(state()["phase"], "summary");
    EXPECT_EQ(state()["summary"]["remembered"], 1);
    EXPECT_EQ(state()["summary"]["notRemembered"], 1);
    const auto answers =
        w.store.db().select("SELECT user_answer, status FROM practice_attempts ORDER BY created_at");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["status"], "settled");
    // Compared as a set, because two attempts written within the same moment could have equal
    // times, and then their order in the result is not fixed.
    std::set<std::string> markers = {answers[0]["user_answer"], answers[1]["user_answer"]};
    EXPECT_EQ(markers, (std::set<std::string>{kCardRemembered, kCardForgotten}));
}

TEST_F(SessionTest, AnInterruptedCardChoiceIsCompletedAtTheNextStart) {
    w.addGap(profile, "saudade", "longing",
             json{{"learningUnit", {{"text", "saudade"}, {"meaning", "longing"}, {"meaningLang", "en"}}}});
    // Creates the card material without opening a session, so the test can write the journal entry
    // before the first start.
    coverVocabularyCards(w.store, profile, std::nullopt, w.store.currentWriteToken());
    // A choice journalled, then the application went away before the grade was committed.
    const Exercise card = buildQueue(w.store, profile, 1)[0];
    const auto token = w.store.currentWriteToken();
    const auto snapshot = loadMaterialSnapshot(w.store, profile, card.materialId, token);
    const std::string id = newUuid();
    // Recorded but not committed, which is the state left behind when the application stops
    // between the two steps. The material's pattern and sentences go into the record with the
    // answer.
    recordAttempt(w.store,
                  AttemptRecord{id, "old-session", exerciseKey(0, card), profile, card, snapshot->pattern,
                                snapshot->sentences, kCardRemembered, 2500},
                  token);
    start();
    // A card choice carries its own verdict, so no judge is needed: the start commits it, settles
    // it and shows the summary without asking the learner again.
    EXPECT_EQ(state()["phase"], "summary");
    EXPECT_EQ(state()["summary"]["remembered"], 1);
    EXPECT_EQ(w.store.db().selectOne("SELECT status FROM practice_attempts")["status"], "settled");
    const json progress = w.progressOf(card.materialId);
    EXPECT_EQ(progress["repetitions"], 1);
    // A remembered card has grade 4, and 2.5 + 0.1 - 1 * (0.08 + 1 * 0.02) is 2.5 again.
    EXPECT_DOUBLE_EQ(progress["easiness"].get<double>(), 2.5) << "grade 4 keeps the easiness";
}

// Unlike a card choice, a typed answer cannot be graded without a check. The old attempt is
// therefore closed as abandoned, and the same exercise is put to the learner again.
TEST_F(SessionTest, AnAnswerInterruptedBeforeItsCheckIsAskedAgainAndSaidSo) {
    w.addSentenceMaterial(profile, threeWords());
    // An answer journalled, then the application went away before the judge answered.
    const Exercise shown = buildQueue(w.store, profile, 1)[0];
    const auto token = w.store.currentWriteToken();
    const auto snapshot = loadMaterialSnapshot(w.store, profile, shown.materialId, token);
    const std::string id = newUuid();
    recordAttempt(w.store,
                  AttemptRecord{id, "old-session", exerciseKey(0, shown), profile, shown, snapshot->pattern,
                                snapshot->sentences, "an answer nobody checked", 4000},
                  token);
    start();
    EXPECT_EQ(state()["phase"], "exercise");
    EXPECT_EQ(state()["interruptedAnswer"], true);
    ASSERT_EQ(state()["total"], 1) << "a session of that answer alone";
    EXPECT_EQ(s().current()->prompt, shown.prompt);
    EXPECT_EQ(state()["userAnswer"], "") << "answered again, not scored from what was typed";
    EXPECT_EQ(
        w.store.db().selectOne("SELECT status FROM practice_attempts WHERE attempt_id = $1", {id})["status"],
        "abandoned");
    // The notice about the interruption goes away with the new answer. The query that follows
    // shows that neither the old attempt nor the new one is left pending.
    answerRight();
    EXPECT_EQ(state()["interruptedAnswer"], false);
    EXPECT_EQ(
        w.store.db().selectOne("SELECT COUNT(*) AS n FROM practice_attempts WHERE status = 'pending'")["n"],
        0);
}

// Switching in the middle of a session would lose grades that are still held locally. The guard
// keeps the wanted profile aside until it is confirmed, then ends the session, which applies the
// grades, and switches last.
TEST_F(SessionTest, TheGuardFinishesTheSessionBeforeSwitchingProfiles) {
    const auto other = w.addProfile("es", "A2");
    w.addSentenceMaterial(profile, threeWords());
    start(Launch{2, std::nullopt});
    ProfileSwitchGuard& guard = w.practice().guard();
    EXPECT_TRUE(guard.blocksProfileSwitch());
    answerRight();
    guard.request(other);
    EXPECT_EQ(guard.pendingProfileId(), other);
    EXPECT_EQ(w.profiles.id(), profile) << "asks first";
    // Cancelling clears the request and leaves the session running, so the same request can be
    // made again.
    guard.cancel();
    EXPECT_FALSE(guard.pendingProfileId());
    guard.request(other);
    w.run(guard.confirm());
    EXPECT_FALSE(guard.failed());
    EXPECT_EQ(w.profiles.id(), other);
    EXPECT_EQ(state()["phase"], "summary");
    EXPECT_EQ(w.count("practice_progress_events"), 1) << "the answered grade was applied before the switch";
    EXPECT_FALSE(guard.blocksProfileSwitch());
}

// With no session there are no grades to protect, so the switch needs no confirmation and nothing
// stays pending.
TEST_F(SessionTest, AGuardRequestWithoutASessionSwitchesAtOnce) {
    const auto other = w.addProfile("es", "A2");
    ProfileSwitchGuard& guard = w.practice().guard();
    guard.request(other);
    EXPECT_EQ(w.profiles.id(), other);
    EXPECT_FALSE(guard.pendingProfileId());
}

TEST_F(SessionTest, AnAccountChangeMidSessionDropsItsLocalGrades) {
    const auto material = w.addSentenceMaterial(profile, threeWords());
    start(Launch{2, std::nullopt});
    answerRight();
    // The first answer was given under the old token. Its grade must not be written for the new
    // account, so the session drops it and resets, and the progress row keeps its zero
    // repetitions.
    w.store.setCurrentWriteToken({std::string("acct-2"), 1});
    w.run(s().handleNext());
    answerRight();
    w.run(s().handleNext());
    EXPECT_EQ(state()["phase"], nullptr) << "the session resets instead of finishing";
    EXPECT_EQ(w.progressOf(material)["repetitions"], 0);
}

TEST_F(SessionTest, AGradedAttemptWhoseMaterialIsGoneDoesNotBlockTheNextSession) {
    const auto gone = w.addSentenceMaterial(profile, threeWords());
    const auto token = w.store.currentWriteToken();
    const Exercise e = buildQueue(w.store, profile, 1)[0];
    const auto snapshot = loadMaterialSnapshot(w.store, profile, e.materialId, token);
    const std::string id = newUuid();
    recordAttempt(w.store,
                  AttemptRecord{id, "s", exerciseKey(0, e), profile, e, snapshot->pattern,
                                snapshot->sentences, "x", 10},
                  token);
    // Commits the grade but leaves the attempt unsettled; deleting the material then takes away
    // what the settling at the next start would work on.
    commitAttempt(w.store, id, false, 0, std::nullopt, token);
    w.store.db().execute("DELETE FROM exercise_materials WHERE id = $1", {gone});
    // Gives the next session something to show; without it an empty phase could not be told from a
    // blocked start.
    w.addSentenceMaterial(profile, threeWords());
    start();
    EXPECT_EQ(state()["phase"], "exercise");
    // The failure is logged and passed over, so one attempt that cannot be settled does not stop
    // the learner.
    EXPECT_TRUE(w.logged("a graded attempt could not be settled"));
}

TEST_F(SessionTest, ThroughTheHostedProxyTheCreditBalanceGatesTheJudge) {
    w.account.user = "acct-1";
    // The store must act for the same account as the session, hence the same id in both.
    w.store.setCurrentWriteToken({std::string("acct-1"), 1});
    w.addSentenceMaterial(profile, threeWords());
    // The session itself still opens at a balance of 0, as local matches need no model. The credit
    // is checked when an answer has to be judged.
    emulator().config({{"balance", 0}});
    start(Launch{2, std::nullopt});
    ASSERT_EQ(state()["phase"], "exercise");
    s().setAnswer("nada a ver com isto");
    w.run(s().handleSubmit());
    json st = state();
    EXPECT_EQ(st["checkFailed"], true);
    EXPECT_EQ(st["creditNotice"], "zero");
    EXPECT_TRUE(emulator().chatRequests().empty()) << "an empty balance makes no model call";
    EXPECT_EQ(w.store.db().selectOne("SELECT failure_code FROM practice_attempts")["failure_code"], "input");

    // With credit, a 402 from the proxy is still an empty balance.
    w.run(s().endEarly());
    // A balance of 5 lets the request through the check before the call, so this time the refusal
    // comes from the reply itself. The count of one request below includes the first half of the
    // test, which made none.
    emulator().config({{"balance", 5}});
    emulator().script(json::array({{{"status", 402}, {"error", {{"code", 402}, {"message", "no credit"}}}}}));
    w.run(s().handlePracticeAgain());
    ASSERT_EQ(state()["phase"], "exercise");
    s().setAnswer("nada a ver com isto");
    w.run(s().handleSubmit());
    st = state();
    EXPECT_EQ(st["checkFailed"], true);
    EXPECT_EQ(emulator().chatRequests().size(), 1u);
    // Sorted by creation, so the last row is the attempt of this second session and not the one
    // that failed on the empty balance.
    const auto codes = w.store.db().select("SELECT failure_code FROM practice_attempts ORDER BY created_at");
    EXPECT_EQ(codes.back()["failure_code"], "input");
}

TEST_F(SessionTest, AJudgedAnswerGoesToAModelOnThisComputerAndIsJournalledWithItsModel) {
    // Called before the session starts, so the whole walk already runs with the local provider.
    w.useLocalServer();
    w.addSentenceMaterial(profile, threeWords());
    start(Launch{4, std::nullopt});
    while (s().current()->type != "translate") {
        answerRight();
        w.run(s().handleNext());
    }
    // An equivalent answer counts as correct although its text differs from the reference: "Eu
    // vivo aqui" passes where the sentence has moro.
    emulator().script(json::array({{{"content", judgeReply("equivalent").dump()}}}));
    s().setAnswer("Eu vivo aqui");
    w.run(s().handleSubmit());
    ASSERT_EQ(state()["phase"], "feedback") << state().dump();
    EXPECT_EQ(state()["lastResult"]["isCorrect"], true);
    const json sent = emulator().chatRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["route"], "local");
    // The World does hold a key, "sk-test", so the missing header shows that it is not sent to a
    // local server.
    EXPECT_EQ(sent[0]["authorization"], nullptr);
    EXPECT_EQ(sent[0]["body"]["model"], "llama3.2:latest");
    const auto rows = w.store.db().select("SELECT model FROM llm_requests");
    ASSERT_EQ(rows.size(), 1u);
    // The journal names the model that answered, not the fallback "test/model" given when the
    // service was built.
    EXPECT_EQ(rows[0]["model"], "llama3.2:latest");
}
