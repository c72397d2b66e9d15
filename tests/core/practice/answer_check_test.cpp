// The model judge over the emulator: its input, its three reply shapes, the cross-checks and the
// post-processing of cosmetic verdicts.
#include "practice_test_support.hpp"

#include "core/practice/answer_check.hpp"
#include "core/practice/mistakes.hpp"

#include <gtest/gtest.h>

using namespace lumetra;
using namespace lumetra::practice;
using namespace lumetra::practice::test;

namespace {

// Drives the answer check from exercise to final verdict against an emulated chat service, then
// tests which judged deviations become mistake candidates. The fixture builds an exercise, turns
// it and the learner's answer into judge input, and runs the check with a model handle that points
// at the emulator. Replies have to be scripted before the check runs, since the check asks for
// them while it runs. The emulator is shared state: tests that loop over cases reset it before
// each one, so that request counts and replies belong to one case.
struct AnswerCheckTest : ::testing::Test {
    World w;
    store::LlmProfile profile{"pt-PT", "B1", "en"};

    // The default translation supplies the source meaning that a fill_gap exercise needs. A test
    // passes nullopt or blanks when the lack of a meaning is the point.
    Exercise exercise(const std::string& type, const std::string& prompt, const std::string& answer,
                      std::optional<std::string> translation = std::string("I live in Lisbon.")) {
        Exercise e;
        e.type = type;
        e.prompt = prompt;
        e.correctAnswer = answer;
        e.translation = std::move(translation);
        e.pattern = "grammar: verb forms";
        return e;
    }
    // The result holds one of several alternatives: a verdict, a technical refusal or a call
    // error. Tests therefore check which one is held before they read it.
    CheckResult check(const Exercise& e, const std::string& answer) {
        ai::ModelHandle model{"test/model", emulator().openRouterBaseUrl(), "sk-test", ai::Transport::Direct};
        return w.run(checkPracticeAnswer(
            w.runner, model, profile, buildCheckInput(e, answer), nullptr, 0,
            ai::DiagnosticContext{"5b4f4a39-1c55-4c2d-9a8e-2f0d4d9c1f10", kAnswerCheckPath}, w.sink));
    }
};

} // namespace

TEST_F(AnswerCheckTest, AFillGapAnswerIsJudgedInsideItsSentence) {
    const auto in = buildCheckInput(exercise("fill_gap", "Eu [___] em Lisboa", "moro"), "vivo");
    // The gap marker is replaced once by the reference word and once by the learner's word, which
    // gives the judge two full sentences to compare.
    EXPECT_EQ(in.sentenceContext, "Eu moro em Lisboa");
    EXPECT_EQ(in.learnerSentenceContext, "Eu vivo em Lisboa");
    EXPECT_EQ(in.expectedAnswerUnit, "moro");
    // For a gap the reference answer is widened to the whole sentence, so the bare word "moro"
    // survives only as the expected answer unit.
    EXPECT_EQ(in.correctAnswer, "Eu moro em Lisboa");
    EXPECT_EQ(in.sourceMeaning, "I live in Lisbon.");
    const auto translate =
        buildCheckInput(exercise("translate", "I live in Lisbon.", "Eu moro em Lisboa", std::nullopt), "x");
    EXPECT_EQ(translate.sourceMeaning, "I live in Lisbon.") << "a translate prompt is its own meaning";

    const std::string user = judgeUserPrompt(profile, in);
    // Only the text before the first blank line is compared. This fixes the labels and their
    // order, and shows that the profile's pt-PT is spelled out as a language name.
    EXPECT_EQ(user.substr(0, user.find("\n\n")),
              "Exercise type: fill_gap\nTarget regional language: European Portuguese\n"
              "Rule being practiced: grammar: verb forms\nOriginal task: Eu [___] em Lisboa\n"
              "Source meaning: I live in Lisbon.\nSentence context: Eu moro em Lisboa\n"
              "Learner sentence context: Eu vivo em Lisboa\nExpected answer unit: moro\n"
              "Reference answer: Eu moro em Lisboa\nLearner's answer: vivo");
}

TEST_F(AnswerCheckTest, IncompleteInputIsIndeterminateWithoutACall) {
    // Each exercise lacks one thing the judge needs: the prompt, a meaning that is more than
    // spaces, or the reference answer.
    for (const auto& e : {exercise("translate", "", "Eu moro em Lisboa"),
                          exercise("fill_gap", "Eu [___] em Lisboa", "moro", std::string("  ")),
                          exercise("fix", "Eu mora em Lisboa.", "")}) {
        const auto result = check(e, "qualquer coisa");
        ASSERT_TRUE(std::holds_alternative<CheckVerdict>(result));
        EXPECT_EQ(std::get<CheckVerdict>(result).verdict, "indeterminate");
    }
    // An empty request log shows that the check itself produced the verdict, not a model reply.
    EXPECT_TRUE(emulator().chatRequests().empty());
}

TEST_F(AnswerCheckTest, TheThreeShapesAndTheirPostProcessing) {
    const Exercise translate = exercise("translate", "I live in Lisbon.", "Eu moro em Lisboa");
    struct Case {
        const char* why;
        json reply;
        // The verdict after post-processing, which may differ from the one in the reply: a "wrong"
        // whose only error is style ends as "indeterminate" with 0 errors.
        std::string verdict;
        std::size_t errors;
    };
    // In the fourth row "Eu vivo em lisboa" and "eu vivo em Lisboa." are the same once case and
    // the full stop are ignored, so no error is left and "wrong" cannot stand.
    const std::vector<Case> cases = {
        {"an acceptable variant", judgeReply("equivalent"), "equivalent", 0},
        {"a definite mistake", judgeReply("wrong", json::array({judgeError("vivo", "moro", "word-choice")})),
         "wrong", 1},
        {"style alone is not wrong", judgeReply("wrong", json::array({judgeError("vivo", "moro", "style")})),
         "indeterminate", 0},
        {"case and punctuation alone are not wrong",
         judgeReply("wrong", json::array({judgeError("Eu vivo em lisboa", "eu vivo em Lisboa.")})),
         "indeterminate", 0},
        {"undecidable", judgeReply("indeterminate"), "indeterminate", 0},
    };
    for (const auto& c : cases) {
        emulator().reset();
        emulator().script(json::array({{{"content", c.reply.dump()}}}));
        // The answer keeps its small "lisboa" because the fourth row quotes it exactly. An error
        // span that is not in the answer would fail the cross-check before any post-processing.
        const auto result = check(translate, "Eu vivo em lisboa");
        ASSERT_TRUE(std::holds_alternative<CheckVerdict>(result)) << c.why;
        EXPECT_EQ(std::get<CheckVerdict>(result).verdict, c.verdict) << c.why;
        EXPECT_EQ(std::get<CheckVerdict>(result).errors.size(), c.errors) << c.why;
    }
}

TEST_F(AnswerCheckTest, CrossCheckFailuresGetTheCorrectiveRetry) {
    const Exercise translate = exercise("translate", "I live in Lisbon.", "Eu moro em Lisboa");
    // A reply that passes the cross-checks: "vivo" occurs in the learner's answer and the verdict
    // agrees with having an error.
    const json fine = judgeReply("wrong", json::array({judgeError("vivo", "moro", "word-choice")}));
    // These replies have the right shape but contradict the answer or themselves. "estou" is not
    // in "Eu vivo em Lisboa", and the second deviation calls vivo/moro grammar while the only
    // error calls it word-choice.
    const std::vector<std::pair<const char*, json>> broken = {
        {"an error span the learner never wrote",
         judgeReply("wrong", json::array({judgeError("estou", "moro")}))},
        {"a deviation that repeats no error",
         judgeReply(
             "wrong", json::array({judgeError("vivo", "moro", "word-choice")}),
             {{"category", "grammar"}, {"original", "vivo"}, {"fixed", "moro"}, {"isNewPattern", true}})},
        {"errors on an equivalent verdict",
         judgeReply("equivalent", json::array({judgeError("vivo", "moro")}))},
    };
    for (const auto& [why, reply] : broken) {
        emulator().reset();
        // The broken reply is served first and the good one second, so a final "wrong" can only
        // come from asking again.
        emulator().script(json::array({{{"content", reply.dump()}}, {{"content", fine.dump()}}}));
        const auto result = check(translate, "Eu vivo em Lisboa");
        ASSERT_TRUE(std::holds_alternative<CheckVerdict>(result)) << why;
        EXPECT_EQ(std::get<CheckVerdict>(result).verdict, "wrong") << why;
        EXPECT_EQ(emulator().chatRequests().size(), 2u) << why;
    }
    // Twice broken: a technical refusal.
    emulator().reset();
    // The retry gets the same broken reply. The check then gives up with a refusal and does not
    // pass on a verdict that failed its cross-checks.
    emulator().script(
        json::array({{{"content", broken[0].second.dump()}}, {{"content", broken[0].second.dump()}}}));
    EXPECT_TRUE(std::holds_alternative<TechnicalRefusal>(check(translate, "Eu vivo em Lisboa")));
}

TEST_F(AnswerCheckTest, TransportFailuresAreCallErrors) {
    emulator().script(json::array({{{"status", 402}, {"error", {{"code", 402}, {"message", "no credit"}}}}}));
    const auto result =
        check(exercise("translate", "I live in Lisbon.", "Eu moro em Lisboa"), "Eu vivo em Lisboa");
    ASSERT_TRUE(std::holds_alternative<ai::CallError>(result));
    EXPECT_EQ(std::get<ai::CallError>(result).statusCode, 402);
    // A failed call ends the check after one request, unlike a failed cross-check, which is asked
    // a second time.
    EXPECT_EQ(emulator().chatRequests().size(), 1u) << "no transport retries for a check";
}

TEST(MistakeCandidates, OnlyNewSubstantiveDeviationsOfProductiveExercises) {
    Exercise translate;
    translate.type = "translate";
    translate.prompt = "I live in Lisbon with my family.";
    translate.correctAnswer = "Eu moro em Lisboa com a minha família";
    const std::string answer = "Eu moro em Lisboa com o minha família";
    const json error = judgeError("o minha", "a minha", "grammar");
    // Without explicit errors the verdict carries the standard grammar error, which agrees with
    // the standard deviation. A case that changes the deviation's category must pass errors of
    // that category too.
    const auto verdictWith = [&](json deviation, json errors = json()) {
        CheckVerdict v{"wrong", errors.is_null() ? json::array({error}) : errors};
        v.deviation = std::move(deviation);
        return v;
    };
    const json deviation = {
        {"category", "grammar"}, {"original", "o minha"}, {"fixed", "a minha"}, {"isNewPattern", true}};
    const auto input = buildCheckInput(translate, answer);
    const auto found = candidateFromJudge(translate, answer, verdictWith(deviation), input, "pt-PT");
    ASSERT_TRUE(found);
    // The candidate keeps both whole sentences as context, not just the fragments "o minha" and "a
    // minha".
    EXPECT_EQ(found->learnerContext, answer);
    EXPECT_EQ(found->correctedContext, translate.correctAnswer);
    // The deviation has no explanation of its own, so the text is taken from the error it repeats.
    EXPECT_EQ(found->explanation, error["explanation"]);

    // Only the type differs from the accepted exercise, so the refusal below depends on the type
    // alone.
    Exercise fix = translate;
    fix.type = "fix";
    json notNew = deviation;
    notNew["isNewPattern"] = false;
    json style = deviation;
    style["category"] = "style";
    EXPECT_FALSE(candidateFromJudge(fix, answer, verdictWith(deviation), input, "pt-PT"))
        << "fix exercises never";
    EXPECT_FALSE(candidateFromJudge(translate, answer, verdictWith(notNew), input, "pt-PT"))
        << "the practised rule";
    // The error is marked as style as well, so the deviation still repeats an error and its
    // category is what rules it out.
    EXPECT_FALSE(candidateFromJudge(
        translate, answer, verdictWith(style, json::array({judgeError("o minha", "a minha", "style")})),
        input, "pt-PT"))
        << "style";
    EXPECT_FALSE(candidateFromJudge(translate, "", verdictWith(deviation), input, "pt-PT")) << "blank answer";

    // The capture payload round-trips through a stored intent.
    const auto payload = capturePayload(*found);
    // The rebuilt candidate must have the same key, or a stored capture would not be recognised as
    // the mistake first found.
    const auto again = candidateFromCapture(payload.learnerText, payload.result, "pt-PT");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->key, found->key);
    EXPECT_FALSE(candidateFromCapture("", payload.result, "pt-PT"));
}
