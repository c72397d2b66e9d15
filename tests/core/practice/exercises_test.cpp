// How stored material becomes the exercises a session shows.
#include "core/practice/exercises.hpp"
#include "core/practice/word_cards.hpp"

#include <algorithm>
#include <gtest/gtest.h>

using namespace lumetra::practice;
using nlohmann::json;

namespace {

// Keeps the order of the exercises, so the tests that use it check the sequence as well as the set
// of types.
std::vector<std::string> types(const std::vector<Exercise>& exercises) {
    std::vector<std::string> out;
    for (const auto& e : exercises)
        out.push_back(e.type);
    return out;
}

// Builds a stored sentence list with a single entry. The default translation fits the "Eu moro
// aqui" examples, and a blank one can be passed to make the entry unusable.
json one(const std::string& correct, const std::string& incorrect,
         const std::string& translation = "I live here.") {
    return json::array({{{"correct", correct}, {"incorrect", incorrect}, {"translation", translation}}});
}

} // namespace

TEST(SentenceExercises, AThreeWordSentenceGivesAllFourTypes) {
    const auto exercises = buildSentenceExercises(one("Eu moro aqui.", "Eu mora aqui."), "grammar: verbs");
    ASSERT_EQ(types(exercises), (std::vector<std::string>{"translate", "fix", "fill_gap", "word_order"}));
    EXPECT_EQ(exercises[0].prompt, "I live here.");
    // The expected answer loses the final full stop, while the prompts made from the same sentence
    // keep theirs.
    EXPECT_EQ(exercises[0].correctAnswer, "Eu moro aqui");
    // The prompt of this type already is the translation, so the separate member stays empty. In
    // the fix exercise it is set, because there the prompt is the incorrect sentence.
    EXPECT_FALSE(exercises[0].translation);
    EXPECT_EQ(exercises[1].prompt, "Eu mora aqui.");
    EXPECT_EQ(exercises[1].translation, "I live here.");
    // No word of the sentence is in the pattern: the middle word of the middle third.
    EXPECT_EQ(exercises[2].prompt, "Eu [___] aqui.");
    EXPECT_EQ(exercises[2].correctAnswer, "moro");
    // The shuffled words must not come out in the right order. Since the order itself is not
    // fixed, the test compares lengths: the same words and separators give the same number of
    // bytes.
    EXPECT_NE(exercises[3].prompt, "Eu / moro / aqui.");
    EXPECT_EQ(exercises[3].prompt.size(), std::string("Eu / moro / aqui.").size());
    EXPECT_EQ(exercises[3].correctAnswer, "Eu moro aqui");
}

TEST(SentenceExercises, ATwoWordSentenceGivesTranslateInsteadOfGapAndOrder) {
    // Two words are too few for a gap or a word order task, so each of those two slots falls back
    // to a translate exercise and the total stays at four.
    EXPECT_EQ(types(buildSentenceExercises(one("Eu moro.", "Eu mora."), "")),
              (std::vector<std::string>{"translate", "fix", "translate", "translate"}));
    // Without a real difference there is no fix exercise.
    EXPECT_EQ(types(buildSentenceExercises(one("Eu moro.", "eu moro"), "")),
              (std::vector<std::string>{"translate", "translate", "translate"}));
}

TEST(SentenceExercises, TheGapPrefersAWordOfThePattern) {
    // Of the words in the sentence only "fui" also occurs in the pattern, so that is the word
    // blanked.
    const auto exercises = buildSentenceExercises(one("Ontem eu fui ao mercado.", "Ontem eu ia ao mercado."),
                                                  "grammar: use fui for past");
    ASSERT_EQ(exercises[2].type, "fill_gap");
    EXPECT_EQ(exercises[2].prompt, "Ontem eu [___] ao mercado.");
    EXPECT_EQ(exercises[2].correctAnswer, "fui");
}

TEST(SentenceExercises, TheGapBlanksTheWordTheExerciseTrains) {
    // The rule contains both "eu" and "moro". Taking the first sentence word found in the rule
    // would blank "Eu", so the first two cases show that the trained fragment and the changed word
    // come before that choice.
    const std::string rule = "grammar: With eu the verb morar takes the form moro";
    struct Case {
        const char* why;
        std::string correct, incorrect, trained, gapWord;
    };
    const std::vector<Case> cases = {
        {"the mistake's fixed fragment before the rule's other words", "Eu moro em Lisboa.",
         "Eu moro em Lisboa.", "moro", "moro"},
        {"without a fragment, the word the incorrect sentence gets wrong", "Eu moro em Lisboa.",
         "Eu mora em Lisboa.", "", "moro"},
        {"a fragment the sentence lacks gives way to the changed word", "Nós moramos aqui.", "Nós mora aqui.",
         "moro", "moramos"},
        {"nothing changed and no fragment: the first word of the rule", "Eu moro em Lisboa.",
         "Eu moro em Lisboa.", "", "Eu"},
    };
    for (const auto& c : cases) {
        const auto exercises = buildSentenceExercises(one(c.correct, c.incorrect), rule, c.trained);
        // Searched by type, not by position: when the correct and incorrect sentences are equal
        // there is no fix exercise, and the gap moves from index 2 to index 1.
        const auto gap = std::find_if(exercises.begin(), exercises.end(),
                                      [](const Exercise& e) { return e.type == "fill_gap"; });
        ASSERT_NE(gap, exercises.end()) << c.why;
        EXPECT_EQ(gap->correctAnswer, c.gapWord) << c.why;
    }
}

TEST(SentenceExercises, AnswerFormsAndSkippedSentences) {
    struct Case {
        std::string correct, answer;
    };
    // Final full stops and outer blanks are removed, even three in a row, but question and
    // exclamation marks belong to the answer.
    for (const auto& c : std::vector<Case>{{"Hello.", "Hello"}, {"Really?!", "Really?!"}, {"Olá... ", "Olá"}})
        EXPECT_EQ(answerForm(c.correct), c.answer) << c.correct;
    // Three entries that must each be skipped: one with a blank translation, one with digits and
    // no letters, and one without a translation member.
    json sentences = one("Eu moro aqui.", "Eu mora aqui.", " ");
    sentences.push_back({{"correct", "123 456"}, {"incorrect", "12 456"}, {"translation", "numbers"}});
    // Legacy rows that only carry `ru` pass the purge but give no exercise.
    sentences.push_back(
        {{"correct", "Eu moro aqui."}, {"incorrect", "Eu mora aqui."}, {"ru", "Я живу здесь."}});
    EXPECT_TRUE(buildSentenceExercises(sentences, "").empty());
}

TEST(WordCards, TwoFacesAndTheExampleRules) {
    const json card = {{"query", "saudade"},
                       {"translation", "longing"},
                       {"learningUnit", true},
                       {"targetLang", "pt-PT"},
                       {"meaningLang", "en"},
                       {"example", "Tenho saudade de casa."},
                       {"exampleTranslation", "I miss home."}};
    const auto faces = buildWordCards(card);
    ASSERT_EQ(faces.size(), 2u);
    // The first face asks for the word from its meaning and the second the other way round. The
    // labels tell the view which side is which.
    EXPECT_EQ(faces[0].prompt, "longing");
    EXPECT_EQ(faces[0].correctAnswer, "saudade");
    EXPECT_EQ(faces[0].promptLabel, "translation");
    EXPECT_EQ(faces[1].answerLabel, "translation");
    EXPECT_EQ(faces[1].example, "Tenho saudade de casa.");

    struct Case {
        const char* why;
        std::string example;
        bool kept;
    };
    // An example must be one sentence on one line that ends in a final mark, with a closing quote
    // allowed after it, and it must say more than the query. "Saudade." fails because without case
    // and full stop it is just "saudade".
    const std::vector<Case> cases = {
        {"one sentence", "Tenho saudade de casa.", true},
        {"the query itself", "Saudade.", false},
        {"two sentences", "Tenho saudade. Muita.", false},
        {"no final mark", "Tenho saudade de casa", false},
        {"closing quote after the mark", "Ele disse «tenho saudade.»", true},
        {"a line break", "Tenho\nsaudade.", false},
    };
    for (const auto& c : cases) {
        json variant = card;
        variant["example"] = c.example;
        // A rejected example costs only the example: the card itself is still built, which is why
        // the first face can be read in every case.
        EXPECT_EQ(buildWordCards(variant)[0].example.has_value(), c.kept) << c.why;
    }
    json tooLong = card;
    tooLong["translation"] =
        "one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
        "fifteen sixteen seventeen eighteen nineteen twenty twentyone";
    EXPECT_TRUE(buildWordCards(tooLong).empty()) << "a 21-word meaning gets no card";
}

TEST(ExerciseSnapshot, FixedKeyOrderAndOnlyPresentMembers) {
    Exercise e;
    e.type = "word_card";
    e.prompt = "longing";
    e.correctAnswer = "saudade";
    e.promptLabel = "translation";
    e.answerLabel = "word";
    e.example = "Tenho saudade.";
    e.exampleTranslation = "I miss it.";
    // The text is compared as a whole, so member order counts. The example comes before the labels
    // although the test sets the labels first, and the unset translation is left out instead of
    // being written as null.
    EXPECT_EQ(
        exerciseSnapshotText(e),
        R"({"type":"word_card","prompt":"longing","correctAnswer":"saudade","example":"Tenho saudade.",)"
        R"("exampleTranslation":"I miss it.","promptLabel":"translation","answerLabel":"word"})");
    e.materialId = 7;
    // The key joins the first argument, the material id, the type and the prompt with colons.
    EXPECT_EQ(exerciseKey(3, e), "3:7:word_card:longing");
}
