// The text rules of practice: answer comparison, typos, degenerate output and teaching notes.
#include "core/practice/practice_text.hpp"

#include <gtest/gtest.h>

using namespace lumetra::practice;
using nlohmann::json;

// Feeds tables of short texts to the pure text helpers of practice and compares each result with
// the outcome written in its row. A row carries a reason that is streamed into the failure
// message, and the loops use EXPECT, so one failing row names itself and the remaining rows still
// run. The tests share no state, so rows can be added or reordered freely. The teaching note test
// starts from one valid note and then varies it.
TEST(NormalizeAnswer, MatchesOnlyCaseSpacingAndTrailingPunctuation) {
    struct Case {
        const char* why;
        std::string answer, reference;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"case and final full stop", "Eu moro em Lisboa.", "eu moro em lisboa", true},
        {"doubled inner blanks", "eu  moro   em lisboa", "eu moro em lisboa", true},
        {"trailing mix of marks", "eu moro em lisboa?!", "eu moro em lisboa", true},
        {"surrounding white space", "  eu moro em lisboa \n", "eu moro em lisboa", true},
        {"accents are not folded", "Olá", "Ola", false},
        {"inner punctuation stays", "eu, moro em lisboa", "eu moro em lisboa", false},
        {"composed and decomposed forms are one", "cafe\u0301", "caf\u00e9", true},
        {"a different word", "eu vivo em lisboa", "eu moro em lisboa", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalizeAnswer(c.answer) == normalizeAnswer(c.reference), c.matches) << c.why;
    // Pins the normal form itself, not only equality: outer blanks go, two inner blanks become
    // one, letters turn lower case and the closing run of marks is cut.
    EXPECT_EQ(normalizeAnswer("  Eu  MORO.;: "), "eu moro");
}

// Both the place and the size of the edit count. "teh" swaps two neighbours and passes, while
// "abcd" against "dbca" swaps the outer letters and "gasto" against "gosti" changes two positions,
// so both fail. Tokens are compared without case, which leaves "casa" and "Casa" with no edit at
// all.
TEST(SingleEditTypo, OneEditInOneTokenOnly) {
    struct Case {
        const char* why;
        std::string error, fixed;
        bool typo;
    };
    const std::vector<Case> cases = {
        {"adjacent swap", "teh", "the", true},
        {"adjacent swap inside a longer word", "recieve", "receive", true},
        {"one substitution", "gosta", "gosto", true},
        {"one letter missing", "familia", "familiar", true},
        {"accent only vanishes under NFKD", "café", "cafe", false},
        {"two tokens differ", "a cat", "the dog", false},
        {"identical tokens are no edit", "casa", "Casa", false},
        {"two substitutions", "gasto", "gosti", false},
        {"swap that is not adjacent", "abcd", "dbca", false},
        {"different token counts", "de a", "da", false},
        {"blank side", "", "the", false},
        {"one token of a phrase", "eu gosta de", "eu gosto de", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSingleEditTypo(c.error, c.fixed), c.typo) << c.why;
}

// A single token must occur three times in a row, but a pair or a triple is caught at its first
// repeat. The minimum of four tokens wins over this: "sim sim sim" passes, while "ok, ok, ok,
// then" has four tokens and is caught.
TEST(DegenerateText, RepetitionLoopsAreCaught) {
    struct Case {
        const char* why;
        std::string text;
        bool degenerate;
    };
    const std::vector<Case> cases = {
        {"an ordinary sentence", "Eu moro em Lisboa com a minha família.", false},
        {"fewer than four tokens", "sim sim sim", false},
        {"one token three times", "eu vou vou vou para casa", true},
        {"one token twice is fine", "eu vou vou para casa", false},
        {"a pair repeated", "a casa a casa é bonita", true},
        {"a triple repeated", "eu vou lá eu vou lá hoje", true},
        {"a long token with a doubled inner run", "isto é palavrapalavraxx mesmo", true},
        {"a long token made of one doubled half", "isto é abcdabcd mesmo", false},
        {"punctuation separates but does not count", "ok, ok, ok, then", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isDegenerateText(c.text), c.degenerate) << c.why;
}

TEST(TeachingNotes, BasicAndFullChecks) {
    const std::string incorrect = "Eu gosta de café.";
    const std::string correct = "Eu gosto de café.";
    // The three opening braces are the element list of the array, the note object and its first
    // key-value pair.
    const json good = json::array(
        {{{"original", "gosta"}, {"fixed", "gosto"}, {"explanation", "The verb agrees with eu."}}});
    // The last argument selects the full form. This is an ASSERT because the example checks at the
    // end copy this note and mean nothing if it is refused.
    ASSERT_TRUE(validateTeachingNotes(good, incorrect, correct, "en", true));

    struct Case {
        const char* why;
        json notes;
        bool basic, full;
    };
    const std::vector<Case> cases = {
        {"no notes", json::array(), false, false},
        {"fragment not in the incorrect sentence",
         json::array({{{"original", "gostam"}, {"fixed", "gosto"}, {"explanation", "The verb agrees."}}}),
         false, false},
        {"a case-only change explains nothing",
         json::array({{{"original", "Eu"}, {"fixed", "eu"}, {"explanation", "Lower case."}}}), false, false},
        {"blank explanation",
         json::array({{{"original", "gosta"}, {"fixed", "gosto"}, {"explanation", "  "}}}), false, false},
        {"an explanation without final punctuation passes only the basic form",
         json::array(
             {{{"original", "gosta"}, {"fixed", "gosto"}, {"explanation", "The verb agrees with eu"}}}),
         true, false},
        {"three sentences are too many for the full form",
         json::array({{{"original", "gosta"}, {"fixed", "gosto"}, {"explanation", "One. Two. Three."}}}),
         true, false},
        {"an insertion may have an empty original",
         json::array({{{"original", ""}, {"fixed", "de café"}, {"explanation", "The object is needed."}}}),
         true, true},
    };
    for (const auto& c : cases) {
        // The same notes go through both forms. An empty optional means the notes were refused,
        // and no row passes the full form after failing the basic one.
        EXPECT_EQ(validateTeachingNotes(c.notes, incorrect, correct, "en", false).has_value(), c.basic)
            << c.why;
        EXPECT_EQ(validateTeachingNotes(c.notes, incorrect, correct, "en", true).has_value(), c.full)
            << c.why;
    }

    // An unusable example pair is dropped; the note stays.
    json withExample = good;
    // The example lacks its final full stop while the translation has one.
    withExample[0]["example"] = "Eu gosto de chá";
    withExample[0]["exampleTranslation"] = "I like tea.";
    const auto kept = validateTeachingNotes(withExample, incorrect, correct, "en", true);
    ASSERT_TRUE(kept);
    EXPECT_FALSE((*kept)[0].contains("example"));
    // Only the full stop is added compared with the dropped example, so this shows what decided
    // the case above.
    withExample[0]["example"] = "Eu gosto de chá.";
    EXPECT_EQ((*validateTeachingNotes(withExample, incorrect, correct, "en", true))[0]["example"],
              "Eu gosto de chá.");
}

TEST(PracticeText, WordsAndForms) {
    // Hyphens and apostrophes inside a word hold it together, while the colon, the quotation marks
    // and the bare number 12 yield no word.
    const auto words = findWords("Ela disse-me: «guarda-chuva» 12 vezes d'água");
    std::vector<std::string> texts;
    for (const auto& w : words)
        texts.push_back(w.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Ela", "disse-me", "guarda-chuva", "vezes", "d'água"}));
    // The blank after the full stop must not hide it, a run of stops goes as a whole, and other
    // closing marks stay.
    EXPECT_EQ(stripTrailingFullStops("Hello. "), "Hello");
    EXPECT_EQ(stripTrailingFullStops("Really?!"), "Really?!");
    EXPECT_EQ(stripTrailingFullStops("Wait..."), "Wait");
    EXPECT_EQ(itemKey("  Bom   Dia "), "bom dia");
    EXPECT_EQ(baseLanguage("pt-BR"), "pt");
}
