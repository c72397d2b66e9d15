/*
 * Checks the handling of learner text before and after a correction. Input is screened for content
 * that is not prose and measured against a limit per task mode. Word and punctuation comparison
 * then decides which reported mistakes are real, the filters use this to choose what to show and
 * what to save, and the pattern key groups similar mistakes under one string. The tests are mostly
 * tables, so a new rule usually means a new row.
 */
#include "core/text/learner_text.hpp"

#include <gtest/gtest.h>

namespace lumetra::text {
namespace {

// The unit separator control character, which stands between category and fragment in the expected
// pattern keys. It is joined as a separate string because letters a to f right after \x1f in a
// literal would be read as more hex digits.
const std::string US = "\x1f";

// ---- Screening ----------------------------------------------------------------------------

struct ScreenCase {
    const char* name;
    std::string text;
    // Applies to the trimmed text: "  ab  " is too short for 3, though it is six characters long.
    std::size_t minLength;
    ScreenOptions options;
    // Empty means the text is accepted.
    std::optional<ScreenReason> expected;
};

class ScreenInputTest : public ::testing::TestWithParam<ScreenCase> {};

// The rules overlap, so their order matters: three spaces are also shorter than 3 but must be
// reported as Empty, not TooShort.
TEST_P(ScreenInputTest, FirstMatchingRuleWins) {
    const auto& c = GetParam();
    const ScreenResult r = screenInput(c.text, c.minLength, c.options);
    EXPECT_EQ(r.reason, c.expected) << c.name;
    // The text is compared only for accepted input, and untrimmed: "  abc " comes back with its
    // blanks, although they were ignored while screening.
    if (!c.expected) {
        EXPECT_EQ(r.text, c.text) << "an accepted text is returned untouched";
    }
}

// With both options set, JSON and code are let through, since a lookup may well be about such a
// fragment. Blank text and URLs are still refused.
const ScreenOptions lookup{true, true};
const std::string jsSnippet = "const f = (x) => {\n  return x;\n}";

// Each refusal has a near miss beside it. A URL must be the whole text, so "see example.com"
// passes; a brace is not enough without valid JSON; markup needs a closing tag, so "<3 you so
// much" passes; and code needs three signals, so "const x = 5;" passes with two. Keywords count
// only as whole words, which keeps "constant" and "letters" from looking like const and let.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenInputTest,
    ::testing::Values(
        ScreenCase{"two letters for a correction", "ab", 3, {}, ScreenReason::TooShort},
        ScreenCase{"two letters for ask", "ab", 1, {}, std::nullopt},
        ScreenCase{"surrounding blanks do not count", "  ab  ", 3, {}, ScreenReason::TooShort},
        ScreenCase{"kept untrimmed", "  abc ", 3, {}, std::nullopt},
        ScreenCase{"three spaces", "   ", 3, {}, ScreenReason::Empty},
        ScreenCase{"three spaces for ask", "   ", 1, {}, ScreenReason::Empty},
        ScreenCase{"empty for lookup", "\n\t ", 1, lookup, ScreenReason::Empty},
        ScreenCase{"url with scheme", "  https://example.com/a?b=c  ", 3, {}, ScreenReason::Url},
        ScreenCase{"url www", "WWW.Example.org", 3, {}, ScreenReason::Url},
        ScreenCase{"bare domain", "lumetra.dev/path", 3, {}, ScreenReason::Url},
        ScreenCase{"url even for lookup", "http://x.y", 1, lookup, ScreenReason::Url},
        ScreenCase{"see plus domain", "see example.com", 3, {}, std::nullopt},
        ScreenCase{"two urls", "https://a.com https://b.com", 3, {}, std::nullopt},
        ScreenCase{"json object", "{\"a\": 1}", 3, {}, ScreenReason::StructuredData},
        ScreenCase{"json array after blanks", "\n [1, 2, 3]", 3, {}, ScreenReason::StructuredData},
        ScreenCase{"json for lookup", "{\"a\": 1}", 1, lookup, std::nullopt},
        ScreenCase{"not json", "{not json", 3, {}, std::nullopt},
        ScreenCase{"markup", "<p>Hello <b>there</b></p>", 3, {}, ScreenReason::StructuredData},
        ScreenCase{"markup doctype", "<!DOCTYPE html><html></HTML>", 3, {}, ScreenReason::StructuredData},
        ScreenCase{"angle without closing tag", "<3 you so much", 3, {}, std::nullopt},
        ScreenCase{"opening tag only", "<b>bold text", 3, {}, std::nullopt},
        ScreenCase{"three code signals", jsSnippet, 3, {}, ScreenReason::Code},
        ScreenCase{"code for lookup", jsSnippet, 1, lookup, std::nullopt},
        ScreenCase{"two code signals", "const x = 5;", 3, {}, std::nullopt},
        ScreenCase{"python", "def f():\n    return g()\n", 3, {}, ScreenReason::Code},
        ScreenCase{"rust", "fn main() {\n}", 3, {}, ScreenReason::Code},
        ScreenCase{"prose with two signals", "I tried this;\nif it works, fine", 3, {}, std::nullopt},
        ScreenCase{"prose with semicolon", "I came; I saw. If only\nwe knew", 3, {}, std::nullopt},
        ScreenCase{"keyword inside a word", "constant effort;\nletters => (many)", 3, {}, std::nullopt}));

// ---- Size ---------------------------------------------------------------------------------

TEST(CheckInputSize, LimitIsInclusiveAndCountsUtf16Units) {
    EXPECT_EQ(checkInputSize(std::string(500, 'a'), TaskMode::Ask), std::nullopt);
    // SizeExceeded holds the measured length first and the limit second.
    EXPECT_EQ(checkInputSize(std::string(501, 'a'), TaskMode::Ask), (SizeExceeded{501, 500}));
    // Blanks count: the raw input is measured.
    EXPECT_EQ(checkInputSize(std::string(1001, ' '), TaskMode::Check), (SizeExceeded{1001, 1000}));
    // 250 emoji are 500 UTF-16 units (1000 bytes); one more goes over.
    std::string emoji;
    for (int i = 0; i < 250; ++i)
        emoji += "\xF0\x9F\x98\x80";
    EXPECT_EQ(checkInputSize(emoji, TaskMode::Ask), std::nullopt);
    // The ASCII letter adds one unit to the 500, which shows that an emoji counts as two units and
    // not as one character or four bytes.
    EXPECT_EQ(checkInputSize(emoji + "a", TaskMode::Ask), (SizeExceeded{501, 500}));
    // Cyrillic: one unit per letter though two bytes each.
    std::string cyr;
    for (int i = 0; i < 500; ++i)
        cyr += "ж";
    EXPECT_EQ(checkInputSize(cyr, TaskMode::Ask), std::nullopt);
}

TEST(CheckInputSize, LimitsPerMode) {
    const std::pair<const char*, std::size_t> table[] = {
        {"check", 1000}, {"ask", 500}, {"exercise", 2000}, {"explain", 2000}, {"vocab_batch", 6000}};
    for (const auto& [name, limit] : table) {
        auto mode = parseTaskMode(name);
        // Asserted before the dereference below, because an unknown name gives an empty optional.
        ASSERT_TRUE(mode) << name;
        EXPECT_EQ(inputLimit(*mode), limit) << name;
        EXPECT_EQ(checkInputSize(std::string(limit, 'x'), *mode), std::nullopt) << name;
        // Each limit is tried at its exact value and one above, so a shift by one in either
        // direction fails.
        EXPECT_EQ(checkInputSize(std::string(limit + 1, 'x'), *mode), (SizeExceeded{limit + 1, limit}))
            << name;
    }
    // Mode names are matched exactly; the hyphenated spelling is unknown, not an alias.
    EXPECT_EQ(parseTaskMode("vocab-batch"), std::nullopt);
}

TEST(LanguageName, TableAndUnknownCodes) {
    // A code that is not in the table is returned unchanged, which covers the empty string as
    // well. The lookup is case-sensitive, so "EN" and "pt-pt" count as unknown, while "pt" and its
    // two regional codes have separate names.
    const std::pair<const char*, const char*> table[] = {{"en", "English"},
                                                         {"pt-PT", "European Portuguese"},
                                                         {"pt-BR", "Brazilian Portuguese"},
                                                         {"pt", "Portuguese"},
                                                         {"no", "Norwegian"},
                                                         {"fa", "Persian"},
                                                         {"hi", "Hindi"},
                                                         {"sw", "sw"},
                                                         {"", ""},
                                                         {"EN", "EN"},
                                                         {"pt-pt", "pt-pt"}};
    for (const auto& [code, name] : table)
        EXPECT_EQ(languageName(code), name) << code;
}

// ---- Words and punctuation ----------------------------------------------------------------

TEST(WordTokens, Form) {
    // Words are lower-cased, runs of blanks become one space, and punctuation at word edges is
    // dropped. Marks inside a word or number stay, as in "don't", "well-known" and "1,000.50". A
    // leading minus is kept as its own token, so "-3" becomes "- 3" and cannot be confused with
    // "3", while the free-standing dash disappears.
    const std::pair<std::string, std::string> table[] = {
        {"Hello, world!", "hello world"},
        {"  Don't   STOP  ", "don't stop"},
        {"It costs 1,000.50 or -3 – not 3.", "it costs 1,000.50 or - 3 not 3"},
        {"well-known rock‐n‐roll", "well-known rock‐n‐roll"},
        {"Ünïcode café", "ünïcode café"},
        {"cafe\xCC\x81", "café"}, // combining accent composed by NFC
        {"a + b = c", "a + b = c"},
        {"...", ""},
        {"Привет, МИР!", "привет мир"},
    };
    for (const auto& [in, out] : table)
        EXPECT_EQ(wordTokenForm(in), out) << in;
}

// Two texts have the same words when their token forms are equal. Case, commas and final marks do
// not matter, but an apostrophe, hyphen or decimal sign does. Two texts without any word count as
// the same.
TEST(WordTokens, SameWords) {
    struct Case {
        const char *a, *b;
        bool same;
    };
    const Case table[] = {
        {"Don't", "dont", false},
        {"Hello, world", "hello world!", true},
        {"Hi there", "Hi, there", true},
        {"color", "colour", false},
        {"e-mail", "email", false},
        {"e-mail", "e - mail", false},
        {"", "  ?! ", true},
        {"café", "cafe\xCC\x81", true},
        {"3.14", "3,14", false},
    };
    for (const auto& c : table)
        EXPECT_EQ(sameWords(c.a, c.b), c.same) << c.a << " | " << c.b;
}

TEST(Punctuation, SentenceTypeAndBoundaries) {
    // Trailing blanks are ignored, and a question mark in the final run outweighs an exclamation
    // mark.
    EXPECT_EQ(sentenceType("Really?!  "), SentenceType::Question);
    EXPECT_EQ(sentenceType("Wow!!"), SentenceType::Exclamation);
    EXPECT_EQ(sentenceType("Done..."), SentenceType::Statement);
    EXPECT_EQ(sentenceType("Done"), SentenceType::None);
    // Only a mark at the very end gives a type; one in the middle is a boundary instead.
    EXPECT_EQ(sentenceType("What? no"), SentenceType::None);
    // A run of marks yields one entry, so "?!" is recorded as a single "!". The final full stop is
    // missing because it ends the text and separates nothing.
    EXPECT_EQ(internalBoundaries("I came. I saw! Then?! I won."), (std::vector<std::string>{".", "!", "!"}));
    // A point inside a number is counted too, since a digit before it is enough.
    EXPECT_EQ(internalBoundaries("Pi is 3.14"), (std::vector<std::string>{"."}));
    EXPECT_TRUE(internalBoundaries("Hi, there . ").empty());
    EXPECT_TRUE(internalBoundaries("end . start").empty())
        << "a boundary needs a letter right before the run";
}

TEST(Punctuation, MeaningfulChange) {
    struct Case {
        const char *a, *b;
        bool meaningful;
    };
    // In the last row the three dots count as one boundary, the same as the single full stop, and
    // the capital letter is ignored.
    const Case table[] = {
        {"Really.", "Really?", true},
        {"Really", "Really!", true},
        {"Really?", "Really!", true},
        {"Really", "Really.", false},
        {"I came. I saw", "I came, I saw", true},
        {"I came I saw", "I came. I saw", true},
        {"Hi there", "Hi, there", false},
        {"Well, yes", "Well yes,", false},
        {"Really.", "Truly?", false}, // words changed: not a punctuation change at all
        {"Wait... what", "Wait. What", false},
    };
    for (const auto& c : table)
        EXPECT_EQ(isMeaningfulPunctuationChange(c.a, c.b), c.meaningful) << c.a << " -> " << c.b;
}

// ---- Mistake filters ----------------------------------------------------------------------

Mistake mistake(std::string original, std::string fixed, std::string category, std::string why = "because") {
    return Mistake{std::move(original), std::move(fixed), std::move(category), std::move(why)};
}

// A mistake survives if its words differ, or if the punctuation change is meaningful. The category
// is also checked: "its" to "it's" is labelled punctuation but changes the word, so it is dropped.
TEST(FilterReportedMistakes, KeepsWordChangesAndMeaningfulPunctuationInOrder) {
    const std::vector<Mistake> in = {
        mistake("goed", "went", "grammar"),
        mistake("hello", "Hello", "grammar"),            // case only
        mistake("Hi there", "Hi, there", "punctuation"), // comma only
        mistake("Really.", "Really?", "punctuation"),
        mistake("its", "it's", "punctuation"), // words differ: a punctuation change that is not one
        mistake("big", "large", "word-choice"),
        mistake("a lot", "a lot.", "style"), // cosmetic style is dropped like any cosmetic change
    };
    const auto kept = filterReportedMistakes(in);
    ASSERT_EQ(kept.size(), 3u);
    // Compared with the input entries by index, which proves both the order and that the kept
    // mistakes are not altered.
    EXPECT_EQ(kept[0], in[0]);
    EXPECT_EQ(kept[1], in[3]);
    EXPECT_EQ(kept[2], in[5]);
}

CorrectionResult correction(std::string corrected, std::vector<Mistake> errors) {
    // The perceived text, confidence and suggestions are fixed, so a test only supplies the parts
    // that the filter judges.
    CorrectionResult r;
    r.perceived = "I goed home";
    r.corrected = std::move(corrected);
    r.errors = std::move(errors);
    r.confidence = 0.9;
    r.suggestions = {"Try past tense"};
    return r;
}

// Saving is stricter than reporting: style mistakes are dropped even when they change words, as
// with "goed home" to "went home". The capital and the comma are dropped as cosmetic, which leaves
// "went" and "really?".
TEST(FilterSavableCorrection, KeepsTheWorthwhileMistakes) {
    // The word "really." occurs here but not in the perceived text, so this case passes only if
    // originals are looked up in the raw input.
    const std::string input = "yesterday i goed home really.";
    const auto r =
        correction("Yesterday I went home, really?", {
                                                         mistake("i", "I", "grammar"),
                                                         mistake("goed", "went", "grammar"),
                                                         mistake("home", "home,", "punctuation"),
                                                         mistake("really.", "really?", "punctuation"),
                                                         mistake("goed home", "went home", "style"),
                                                     });
    const auto saved = filterSavableCorrection(input, r);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->errors.size(), 2u);
    EXPECT_EQ(saved->errors[0].fixed, "went");
    EXPECT_EQ(saved->errors[1].fixed, "really?");
    // Everything except the list of mistakes must come through unchanged.
    EXPECT_EQ(saved->corrected, r.corrected);
    EXPECT_EQ(saved->confidence, r.confidence);
    EXPECT_EQ(saved->suggestions, r.suggestions);
}

// One broken mistake rejects the whole correction, even beside a good one: a mistake that does not
// fit the texts makes the rest doubtful too. A correction is also rejected when filtering leaves
// nothing to save.
TEST(FilterSavableCorrection, Rejections) {
    const std::string input = "I goed home";
    const Mistake good = mistake("goed", "went", "grammar");
    struct Case {
        const char* name;
        std::string input;
        CorrectionResult result;
    };
    // The rows that include good can fail only through their second mistake, for example "houses",
    // which is not in the input, or a fix "house", which is not in the corrected text.
    const Case table[] = {
        {"blank input", " \n", correction("I went home", {good})},
        {"blank corrected", input, correction("  ", {good})},
        {"no mistakes", input, correction("I went home", {})},
        {"only style", input, correction("I went home", {mistake("goed", "went", "style")})},
        {"only cosmetic", input, correction("I goed home.", {mistake("home", "home.", "punctuation")})},
        {"original not in input", input,
         correction("I went home", {good, mistake("houses", "home", "word-choice")})},
        {"fixed not in corrected", input,
         correction("I went home", {good, mistake("home", "house", "grammar")})},
        {"blank explanation", input, correction("I went home", {good, mistake("I", "We", "grammar", " ")})},
        {"blank fixed", input, correction("I went home", {good, mistake("home", "", "grammar")})},
        {"substring is case-sensitive", input,
         correction("I went home", {mistake("Goed", "went", "grammar")})},
    };
    for (const auto& c : table)
        EXPECT_EQ(filterSavableCorrection(c.input, c.result), std::nullopt) << c.name;
    // The control case: good alone is accepted, so the rejections above are not caused by it.
    EXPECT_TRUE(filterSavableCorrection(input, correction("I went home", {good})));
}

TEST(CorrectionJson, RoundTripAndLenientRead) {
    const auto r = correction("I went home", {mistake("goed", "went", "grammar")});
    const nlohmann::json j = r;
    EXPECT_EQ(j.at("errors").at(0).at("fixed"), "went");
    EXPECT_EQ(j.at("confidence"), 0.9);
    EXPECT_EQ(j.get<CorrectionResult>(), r);

    // Reading tolerates incomplete data: missing fields do not throw, the number given for fixed
    // is read as an empty string, and the entry itself is kept. A null confidence becomes an empty
    // optional.
    const auto partial = nlohmann::json::parse(R"({"corrected":"x","errors":[{"original":"a","fixed":7}],
        "confidence":null})")
                             .get<CorrectionResult>();
    EXPECT_EQ(partial.corrected, "x");
    ASSERT_EQ(partial.errors.size(), 1u);
    EXPECT_EQ(partial.errors[0].fixed, "");
    EXPECT_EQ(partial.confidence, std::nullopt);
    // An absent confidence is written as an explicit null; at() would throw if the field were left
    // out.
    EXPECT_EQ(nlohmann::json(partial).at("confidence"), nullptr);
}

// ---- Pattern key --------------------------------------------------------------------------

TEST(PatternKey, NormalisesAndStems) {
    struct Case {
        const char *category, *fragment, *lang;
        std::string expected;
    };
    // The key is the category, the separator and the lower-cased words joined by single spaces,
    // each stemmed where the language code has a stemmer. "it" and the bare "pt" have none here,
    // so their words stay whole, while "pt-BR" and "pt-PT" both give "os gat". The comma in
    // "dogs," keeps that word from being stemmed. A blank fragment still gives a valid key that
    // ends at the separator.
    const Case table[] = {
        {"grammar", "  Running  Dogs ", "en", "grammar" + US + "run dog"},
        {"grammar", "Running\t\nDogs", "de", "grammar" + US + "running dog"}, // German rules, not English
        {"word-choice", "  Running  Dogs ", "it", "word-choice" + US + "running dogs"}, // not stemmed
        {"grammar", "  Running  Dogs ", "pt", "grammar" + US + "running dogs"}, // only full profile codes
        {"grammar", "Кошки бегали", "ru", "grammar" + US + "кошк бега"},
        {"grammar", "Os gatos", "pt-BR", "grammar" + US + "os gat"},
        {"grammar", "Os gatos", "pt-PT", "grammar" + US + "os gat"},
        {"meaning", "dogs,", "en", "meaning" + US + "dogs,"}, // punctuation stays on the word
        {"grammar", "   ", "en", "grammar" + US},
    };
    for (const auto& c : table)
        EXPECT_EQ(computePatternKey(c.category, c.fragment, c.lang), c.expected)
            << c.fragment << " " << c.lang;
}

TEST(PatternKey, StemmerReuseGivesStableResults) {
    // The shared stemmer's buffer is reused between calls; earlier results must not change.
    const std::string a = computePatternKey("grammar", "connections", "en");
    // Uses the same stemmer before the first result is checked, so a result still tied to the
    // reused buffer would show up as changed.
    const std::string b = computePatternKey("grammar", "hopefully running", "en");
    EXPECT_EQ(a, "grammar" + US + "connect");
    EXPECT_EQ(b, "grammar" + US + "hope run");
    // Repeating the first call also shows that the words stemmed in between left no state behind.
    EXPECT_EQ(computePatternKey("grammar", "connections", "en"), a);
}

} // namespace
} // namespace lumetra::text
