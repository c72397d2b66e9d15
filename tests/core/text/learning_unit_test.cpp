/*
 * Checks which units validateLearningUnit accepts, which failure and face it reports for the
 * others, and how it cleans the ones it keeps. A table of UnitCase rows feeds one parameterized
 * test that compares only the verdict, so the cleaned values are checked by separate tests, for
 * typed units and for JSON input. The rows are told apart by their text and by a few shared option
 * sets, and many come in pairs that sit on either side of a limit.
 */
#include "core/text/learner_text.hpp"

#include <gtest/gtest.h>

namespace lumetra::text {
namespace {

// Repeats the string, not a byte count: each "é" takes two bytes in UTF-8, so repeat("é", 160) is
// 320 bytes but 160 code points. The length rows would fail if the limit counted bytes.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Builds n one-letter tokens with single spaces between them and none at the ends: words(3) is "w
// w w".
std::string words(int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += (i ? " " : "") + std::string("w");
    return out;
}

// A row without a reason expects success, and its face is then ignored. The face defaults to Text,
// so rows that fail on the text may leave it out.
struct UnitCase {
    const char* name;
    LearningUnit unit;
    UnitValidationOptions options;
    std::optional<UnitFailure> reason; // none: accepted
    UnitFace face = UnitFace::Text;
};

class ValidateLearningUnitTest : public ::testing::TestWithParam<UnitCase> {};

TEST_P(ValidateLearningUnitTest, Rules) {
    const auto& c = GetParam();
    const UnitValidation r = validateLearningUnit(c.unit, c.options);
    // An accepted row ends here, since there is no reason or face to compare.
    if (!c.reason) {
        EXPECT_TRUE(r.ok()) << c.name << ": failed with " << toString(r.reason) << " on " << toString(r.face);
        return;
    }
    // Fatal, because the reason and face mean nothing for a unit that passed.
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(toString(r.reason), toString(*c.reason)) << c.name;
    EXPECT_EQ(toString(r.face), toString(c.face)) << c.name;
}

const UnitValidationOptions legacy{std::nullopt, std::nullopt, true};
// The first language belongs to the text, the second to the meaning. With a Latin-script target
// "casa дом" is rejected, but "house дом" as the meaning is accepted.
const UnitValidationOptions ptEn{"pt-BR", "en", false};
const UnitValidationOptions deRu{"de", "ru", false};
// The mixed-script rule does not work in this direction: "дом house" is accepted for a Cyrillic
// target.
const UnitValidationOptions ruEn{"ru", "en", false};

// Rows that need arithmetic: "a\tb  c\n" holds 3 tokens, and words(18) brings them to 21, one over
// the limit, so tabs, double spaces and line breaks each separate tokens once. The row with outer
// blanks is 164 characters long, yet passes because only the inner 160 count. When both faces are
// blank, the text is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateLearningUnitTest,
    ::testing::Values(
        UnitCase{"plain", {"casa", "house"}, {}, std::nullopt},
        UnitCase{"blank text", {"  ", "house"}, {}, UnitFailure::Empty, UnitFace::Text},
        UnitCase{"blank meaning", {"casa", "\n"}, {}, UnitFailure::Empty, UnitFace::Meaning},
        UnitCase{"text checked first", {"", ""}, {}, UnitFailure::Empty, UnitFace::Text},
        UnitCase{"blank line", {"casa\n\nlar", "house"}, {}, UnitFailure::Paragraphs, UnitFace::Text},
        UnitCase{"blank line with spaces",
                 {"casa", "house\n \t\nhome"},
                 {},
                 UnitFailure::Paragraphs,
                 UnitFace::Meaning},
        UnitCase{"windows blank line", {"casa\r\n\r\nlar", "house"}, {}, UnitFailure::Paragraphs},
        UnitCase{"one windows line break", {"casa\r\nlar", "house"}, {}, std::nullopt},
        UnitCase{"one line break", {"casa\nlar", "house"}, {}, std::nullopt},
        UnitCase{"160 code points", {"casa", repeat("é", 160)}, {}, std::nullopt},
        UnitCase{"161 code points", {"casa", repeat("é", 161)}, {}, UnitFailure::TooLong, UnitFace::Meaning},
        UnitCase{"outer blanks do not count", {"  " + repeat("a", 160) + "  ", "x"}, {}, std::nullopt},
        UnitCase{"20 tokens", {words(20), "x"}, {}, std::nullopt},
        UnitCase{"21 tokens", {words(21), "x"}, {}, UnitFailure::TooLong},
        UnitCase{"21 tokens across blanks", {"a\tb  c\n" + words(18), "x"}, {}, UnitFailure::TooLong},
        UnitCase{"option label", {"A) casa", "house"}, {}, UnitFailure::Request},
        UnitCase{
            "option label on meaning", {"casa", "B)  house"}, {}, UnitFailure::Request, UnitFace::Meaning},
        UnitCase{"lower-case label is a word", {"a) casa", "house"}, {}, std::nullopt},
        UnitCase{"label needs a blank", {"A)casa", "house"}, {}, std::nullopt},
        UnitCase{"request only when legacy", {"How can I say thanks", "x"}, {}, std::nullopt},
        UnitCase{"legacy english request", {"How do you translate this?", "x"}, legacy, UnitFailure::Request},
        UnitCase{"legacy request any case", {"HOW WOULD I REPLY", "x"}, legacy, UnitFailure::Request},
        UnitCase{"legacy russian request",
                 {"casa", "Как мне сказать спасибо"},
                 legacy,
                 UnitFailure::Request,
                 UnitFace::Meaning},
        UnitCase{"legacy translate", {"Переведи: кошка", "x"}, legacy, UnitFailure::Request},
        UnitCase{"legacy may I", {"Можно ли я так ответить?", "x"}, legacy, UnitFailure::Request},
        UnitCase{"legacy needs a whole word", {"объяснить", "x"}, legacy, std::nullopt},
        UnitCase{"legacy plain phrase", {"how are you", "como vai"}, legacy, std::nullopt},
        // Every language of the text's script is a candidate, so the rule catches a face written in
        // another script than its language.
        UnitCase{"wrong language text",
                 {"Вчера мы ходили в кино с друзьями.", "вчера мы ходили в кино"},
                 deRu,
                 UnitFailure::Language},
        UnitCase{"wrong language meaning",
                 {"Wir haben gestern Abend Pizza gegessen.", "We ate pizza together yesterday evening."},
                 deRu,
                 UnitFailure::Language,
                 UnitFace::Meaning},
        UnitCase{"right languages",
                 {"Wir haben gestern Abend Pizza gegessen.", "Вчера вечером мы вместе ели пиццу."},
                 deRu,
                 std::nullopt},
        UnitCase{"short faces pass the language rule", {"Guten Morgen", "good morning"}, deRu, std::nullopt},
        UnitCase{"mixed scripts for a latin language", {"casa дом", "house"}, ptEn, UnitFailure::Language},
        UnitCase{"mixed scripts for a cyrillic language", {"дом house", "house"}, ruEn, std::nullopt},
        UnitCase{"mixed scripts without a target", {"casa дом", "house"}, {}, std::nullopt},
        UnitCase{"two-letter runs are not mixed", {"ok да", "yes"}, ptEn, std::nullopt},
        UnitCase{"mixed scripts only checked on text", {"casa", "house дом"}, ptEn, std::nullopt}));

// Outer blanks go and inner runs of spaces, tabs and line breaks become one space, so "  big \t
// dog " ends as "big dog". A blank example becomes nullopt, not an empty string.
TEST(ValidateLearningUnit, CleansFacesAndExamples) {
    const auto r =
        validateLearningUnit(LearningUnit{"  big \t  dog ", " large\n dog ", "  A big dog.  ", "  "});
    // Must stop the test on failure, because the next line dereferences the unit.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r.unit, (LearningUnit{"big dog", "large dog", "A big dog.", std::nullopt}));

    const auto withTranslation = validateLearningUnit(LearningUnit{"gato", "cat", " Um gato. ", " A cat. "});
    ASSERT_TRUE(withTranslation.ok());
    EXPECT_EQ(withTranslation.unit->exampleTranslation, "A cat.");

    // A translation without an example is dropped.
    const auto orphan = validateLearningUnit(LearningUnit{"gato", "cat", "   ", "A cat."});
    ASSERT_TRUE(orphan.ok());
    EXPECT_EQ(orphan.unit->example, std::nullopt);
    EXPECT_EQ(orphan.unit->exampleTranslation, std::nullopt);
}

// A face of the wrong type counts as empty: the number 5 is neither turned into "5" nor reported
// as a different kind of failure.
TEST(ValidateLearningUnit, JsonFacesThatAreNotStrings) {
    const auto num = validateLearningUnit(nlohmann::json{{"text", 5}, {"meaning", "five"}});
    EXPECT_FALSE(num.ok());
    EXPECT_EQ(num.reason, UnitFailure::Empty);
    EXPECT_EQ(num.face, UnitFace::Text);

    // The text is valid here, so the check gets as far as the absent meaning.
    const auto missing = validateLearningUnit(nlohmann::json{{"text", "cinco"}});
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.face, UnitFace::Meaning);

    EXPECT_FALSE(validateLearningUnit(nlohmann::json::array()).ok());

    // Optional fields are more lenient than faces: the numeric example is dropped without failing
    // the unit, and its translation goes with it.
    const auto ok = validateLearningUnit(nlohmann::json{
        {"text", " cinco "}, {"meaning", "five"}, {"example", 3}, {"exampleTranslation", "x"}});
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok.unit, (LearningUnit{"cinco", "five", std::nullopt, std::nullopt}));
    // Unset optionals must be left out of the JSON entirely; a key holding null would make the
    // objects unequal.
    EXPECT_EQ(nlohmann::json(*ok.unit), (nlohmann::json{{"text", "cinco"}, {"meaning", "five"}}));
}

} // namespace
} // namespace lumetra::text
