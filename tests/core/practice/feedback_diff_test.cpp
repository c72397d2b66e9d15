// The word diff of the feedback view and the search for changes no note explains.
#include "core/practice/feedback_diff.hpp"

#include <gtest/gtest.h>

using namespace lumetra::practice;
using nlohmann::json;

namespace {

// Tokens written as text with *starred* words highlighted.
std::pair<std::string, std::string> shown(const WordDiff& diff) {
    // Puts one space between tokens whatever the source spacing was, and wraps highlighted ones in
    // stars, so a whole diff can be compared as two strings.
    const auto line = [](const std::vector<DiffToken>& tokens) {
        std::string out;
        for (const auto& t : tokens)
            out += (out.empty() ? "" : " ") + (t.highlighted ? "*" + t.text + "*" : t.text);
        return out;
    };
    return {line(diff.userTokens), line(diff.correctTokens)};
}

// The explanation has a non-blank default because a note with a blank one explains nothing in the
// search for missing feedback. Only the case about that rule passes its own.
json note(const std::string& original, const std::string& fixed,
          const std::string& explanation = "Because.") {
    return {{"original", original}, {"fixed", fixed}, {"explanation", explanation}};
}

// Lets the case tables write each change as two strings, the learner's words first and the
// reference's words second. An empty string means that side has nothing.
std::vector<ChangePair> pairs(std::initializer_list<ChangePair> list) {
    return list;
}

} // namespace

TEST(WordDiff, HighlightsExtraAndMissingWords) {
    struct Case {
        const char* why;
        std::string learner, reference, user, correct;
    };
    // In the swap case only one of the two words can be kept as common. Keeping "a" marks "b" on
    // both sides, which gives "*b* a" against "a *b*".
    const std::vector<Case> cases = {
        {"one replaced word", "I go to school yesterday", "I went to school yesterday",
         "I *go* to school yesterday", "I *went* to school yesterday"},
        {"case is ignored, each side keeps its own spelling", "i Went home", "I went home", "i Went home",
         "I went home"},
        {"a missing word", "She to school", "She goes to school", "She to school", "She *goes* to school"},
        {"an extra word", "She does goes home", "She goes home", "She *does* goes home", "She goes home"},
        {"an empty answer: every reference word is missing", "", "Ela vai", "", "*Ela* *vai*"},
        {"white space runs and ends do not make tokens", "  a   b ", "a b", "a b", "a b"},
        // On a tie the walk back takes the reference token first.
        {"a swap: the walk-back order decides which side is kept", "b a", "a b", "*b* a", "a *b*"},
        {"case folding beyond ASCII", "ÉL VA", "él va", "ÉL VA", "él va"},
    };
    for (const auto& c : cases) {
        // The third argument turns on the check for texts that differ too much. A diverged diff is
        // shown as two whole texts, so the assertion below comes before the tokens are compared.
        const WordDiff diff = wordDiff(c.learner, c.reference, true);
        ASSERT_FALSE(diff.diverged) << c.why;
        EXPECT_EQ(shown(diff), std::make_pair(c.user, c.correct)) << c.why;
    }
}

TEST(WordDiff, WordOrderComparesWordsWithoutTheirClosingPunctuation) {
    // The word buttons keep the sentence's full stop: only the order was wrong.
    const WordDiff order = wordDiff("Eu rio. nado no", "Eu nado no rio", true, true);
    EXPECT_EQ(shown(order), std::make_pair(std::string("Eu *rio.* nado no"), std::string("Eu nado no *rio*")))
        << "the moved word is marked, not its full stop";
    EXPECT_EQ(shown(wordDiff("Eu nado no rio.", "Eu nado no rio", true, true)),
              std::make_pair(std::string("Eu nado no rio."), std::string("Eu nado no rio")));
    EXPECT_EQ(shown(wordDiff("Olá, mundo!", "Olá mundo", true, true)),
              std::make_pair(std::string("Olá, mundo!"), std::string("Olá mundo")));
    // With the fourth argument left out, "rio." and "rio" are different words, so both sides are
    // marked although only the full stop differs.
    EXPECT_EQ(shown(wordDiff("Eu nado no rio.", "Eu nado no rio", true)),
              std::make_pair(std::string("Eu nado no *rio.*"), std::string("Eu nado no *rio*")))
        << "other exercises still compare the punctuation";
    // Stripping "..." and "?" would leave two empty words that look equal, so a token made only of
    // punctuation is compared as it stands.
    EXPECT_EQ(shown(wordDiff("Sim ...", "Sim ?", true, true)),
              std::make_pair(std::string("Sim *...*"), std::string("Sim *?*")))
        << "a token of punctuation alone keeps it";
}

// The limit is strict: below 30 % the texts diverge, at exactly 30 % they do not. An empty side
// shares no words at all but is exempt, so a blank answer is still shown as missing words.
TEST(WordDiff, DivergesBelowThirtyPercentOfCommonWords) {
    struct Case {
        const char* why;
        std::string learner, reference;
        bool diverged;
    };
    const std::vector<Case> cases = {
        {"no word in common", "completely different words here", "Ela vai à praia amanhã", true},
        {"1 of 4 shared is 25 %", "a x y z", "a b c d", true},
        {"3 of 10 shared is exactly 30 %: still diffed", "a b c x x x x x x x", "a b c d e f g h i j", false},
        {"2 of 7 shared is 28.6 %", "a b x x x x x", "a b c d e f g", true},
        {"an empty answer never diverges", "", "Ela vai", false},
        {"an empty reference never diverges", "anything", "", false},
    };
    for (const auto& c : cases) {
        const WordDiff diff = wordDiff(c.learner, c.reference, true);
        EXPECT_EQ(diff.diverged, c.diverged) << c.why;
        if (diff.diverged) {
            // A diverged result carries both texts unchanged, and its JSON has a kind and those
            // texts but no token lists.
            EXPECT_EQ(diff.userText, c.learner);
            EXPECT_EQ(diff.correctText, c.reference);
            EXPECT_EQ(toJson(diff),
                      (json{{"kind", "diverged"}, {"userText", c.learner}, {"correctText", c.reference}}));
        }
        EXPECT_FALSE(wordDiff(c.learner, c.reference, false).diverged) << c.why << ": check off";
    }
    // The two texts share no word, yet with the check off the result still has token lists.
    EXPECT_EQ(toJson(wordDiff("a", "b", false))["userTokens"],
              (json{{{"text", "a"}, {"highlighted", true}}}));
}

TEST(ChangePairs, GroupsRunsOfChangedWords) {
    struct Case {
        const char* why;
        std::string learner, reference;
        std::vector<ChangePair> expected;
    };
    const std::vector<Case> cases = {
        {"one replaced word", "I go to school yesterday", "I went to school yesterday",
         pairs({{"go", "went"}})},
        {"two separate changes", "He go to school yesterday", "He went to the school yesterday",
         pairs({{"go", "went"}, {"", "the"}})},
        {"a run of words becomes one pair", "me and my friend goes home", "my friend and I went home",
         pairs({{"me and", ""}, {"goes", "and I went"}})},
        {"a deletion", "She does goes home", "She goes home", pairs({{"does", ""}})},
        {"nothing changed", "Olá tudo bem", "olá tudo bem", {}},
    };
    for (const auto& c : cases) {
        // The check is off because the pairs are built from the token lists.
        const WordDiff diff = wordDiff(c.learner, c.reference, false);
        EXPECT_EQ(changePairs(diff.userTokens, diff.correctTokens), c.expected) << c.why;
    }
}

TEST(FindMissingFeedback, DropsCoveredPairsAndShrinksPartlyExplainedOnes) {
    // The two sentences differ in "go" and "went" and in the final full stop. No case expects a
    // pair for the full stop, so "go" to "went" is the single change the notes have to explain.
    const std::string learner = "I go to school yesterday";
    const std::string reference = "I went to school yesterday.";
    struct Case {
        const char* why;
        json notes;
        std::vector<ChangePair> expected;
    };
    const std::vector<Case> cases = {
        {"no notes: the change is missing", json::array(), pairs({{"go", "went"}})},
        {"a judge error that explains the only change", json::array({note("go", "went")}), {}},
        {"a wider fragment covers it, without case and final stops",
         json::array({note("I GO", "I went.")}),
         {}},
        {"a note without an explanation covers nothing", json::array({note("go", "went", "  ")}),
         pairs({{"go", "went"}})},
        {"a note about another change covers nothing", json::array({note("school", "the school")}),
         pairs({{"go", "went"}})},
        {"a note only on the fixed side leaves the original", json::array({note("", "went")}),
         pairs({{"go", ""}})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(findMissingFeedback(learner, reference, c.notes), c.expected) << c.why;

    EXPECT_EQ(findMissingFeedback("me and my friend goes home", "my friend and I went home",
                                  json::array({note("goes", "went")})),
              pairs({{"me and", ""}, {"", "and I"}}))
        << "a note that explains part of a pair shrinks it to what is left";
    EXPECT_TRUE(findMissingFeedback("Ela vai à praia", "Ela vai à praia.", json::array()).empty())
        << "a trailing full stop alone is never a change";
    // These texts share no word and would diverge in the feedback view, but this search has to
    // report changes however far apart the texts are.
    EXPECT_FALSE(findMissingFeedback("no idea", "Ela vai à praia", json::array()).empty())
        << "very different texts are still compared word by word";
    EXPECT_EQ(findMissingFeedback("", "moro", json::array()), pairs({{"", "moro"}})) << "an empty answer";
}
