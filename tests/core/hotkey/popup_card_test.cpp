// What a popup card shows, decoded from the core's popup state: the changed words found in the corrected
// text, and malformed fields that give empty values instead of a broken card.
#include "core/hotkey/popup_card.hpp"

#include <gtest/gtest.h>

using namespace lumetra::hotkey;
using nlohmann::json;

namespace {

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

// The ranges are byte offsets into the UTF-8 text, with the end not included. In "Eu moro em
// Lisboa" the word moro takes bytes 3 to 6, giving {3, 7}. The three Cyrillic letters take two
// bytes each, giving {0, 6}, and the opening quote « takes two, so moro after it starts at 2.
TEST(PopupCard, TheChangedWordsAreFoundInOrder) {
    const struct {
        const char* name;
        std::string corrected;
        std::vector<std::string> fixed;
        Ranges expected;
    } cases[] = {
        {"each fix where it is", "Eu moro em Lisboa", {"moro", "Lisboa"}, {{3, 7}, {11, 17}}},
        {"the same word twice is marked twice", "o gato e o cão", {"o", "o"}, {{0, 1}, {9, 10}}},
        {"a fix not in the text marks nothing, the next is still found",
         "Eu moro",
         {"vivo", "moro"},
         {{3, 7}}},
        {"a blank fix marks nothing", "Eu moro", {" ", "moro"}, {{3, 7}}},
        {"a later fix is looked for after the earlier one", "moro e moro", {"e", "moro"}, {{5, 6}, {7, 11}}},
        {"not inside a longer word", "gatos e gato", {"gato"}, {{8, 12}}},
        {"words of other scripts are words too", "кот и котёнок", {"кот"}, {{0, 6}}},
        {"beside punctuation", "«moro», disse", {"moro"}, {{2, 6}}},
        {"no fixes", "Eu moro", {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<CardFix> fixes;
        for (const auto& f : c.fixed)
            fixes.push_back(CardFix{"x", f, "grammar", ""});
        // The search goes on from the end of the last match. In "moro e moro" the fix "e" is found
        // at 5, so "moro" is looked for from 6 and gives {7, 11}, not {0, 4}. A fix that is not
        // found leaves that position where it was, or the ones after it would be lost.
        EXPECT_EQ(changedRanges(c.corrected, fixes), c.expected) << c.name;
    }
}

// Each field is broken in its own way, and a bad one must not take the good ones with it.
TEST(PopupCard, MalformedFieldsGiveEmptyValuesAndKindsDecideTheCard) {
    const json card = {{"type", "correction"},
                       {"payload",
                        {{"corrected", 5},
                         {"perceived", "How it sounds: fine"},
                         {"errors", {"not an object", {{"original", "a"}, {"fixed", nullptr}}}},
                         {"suggestions", {"one", 2, "  ", "four"}},
                         {"correctionId", -3}}}};
    const auto decoded = popupCardFrom(card);
    ASSERT_TRUE(decoded);
    const auto& correction = std::get<CorrectionCard>(*decoded);
    EXPECT_EQ(correction.corrected, "");
    // The label is split off after the colon and its space, so prefix and text joined give the
    // whole sentence again.
    EXPECT_EQ(correction.perceivedPrefix, "How it sounds: ");
    EXPECT_EQ(correction.perceived, "fine");
    // The string in "errors" is dropped, while the object whose "fixed" is null stays, with an
    // empty text.
    ASSERT_EQ(correction.fixes.size(), 1u);
    EXPECT_EQ(correction.fixes[0].fixed, "");
    ASSERT_EQ(correction.suggestions.size(), 2u);
    EXPECT_EQ(correction.suggestions[1].index, 3u); // positions kept: the store marks a suggestion by it
    EXPECT_EQ(correction.correctionId, 0);

    // These give no card at all: no object, an unknown type, a notice without text, a correction
    // whose payload is no object. A look-up with a bad payload gives an unavailable card instead.
    EXPECT_FALSE(popupCardFrom(nullptr));
    EXPECT_FALSE(popupCardFrom(json{{"type", "chart"}, {"payload", json::object()}}));
    EXPECT_FALSE(popupCardFrom(json{{"type", "notice"}, {"payload", {{"text", ""}}}}));
    EXPECT_FALSE(popupCardFrom(json{{"type", "correction"}, {"payload", "text"}}));
    EXPECT_TRUE(
        std::holds_alternative<UnavailableCard>(*popupCardFrom(json{{"type", "lookup"}, {"payload", 1}})));
    // The text alone is as long as the bound, and the braces, key and quotes add 11 characters to
    // it as JSON. With 20 characters fewer, the payload ends 9 below the bound.
    EXPECT_TRUE(std::holds_alternative<UnavailableCard>(*popupCardFrom(
        json{{"type", "notice"}, {"payload", {{"text", std::string(kMaxCardPayload, 'x')}}}})));
    // Just under the bound is still drawn.
    EXPECT_TRUE(std::holds_alternative<NoticeCard>(*popupCardFrom(
        json{{"type", "notice"}, {"payload", {{"text", std::string(kMaxCardPayload - 20, 'x')}}}})));
}

TEST(PopupCard, ALookUpKeepsWhatDiscussingItNeeds) {
    const json payload = {
        {"lookupId", "l-1"},
        {"origin", {{"accountEpoch", 2}, {"profileId", 7}}},
        {"original", "saudade"},
        {"reply", "longing"},
        {"variants", {{{"text", "Tenho saudades."}, {"formality", "informal"}, {"extra", 1}}}},
        {"candidates", {{{"text", " "}}, {{"text", "ter saudades"}, {"meaning", "to miss"}}}},
        {"notes", "n"}};
    const auto decoded = popupCardFrom(json{{"type", "lookup"}, {"payload", payload}});
    ASSERT_TRUE(decoded);
    const auto& lookup = std::get<LookupCard>(*decoded);
    EXPECT_EQ(lookup.accountEpoch, 2);
    ASSERT_EQ(lookup.candidates.size(), 1u); // a blank candidate is no candidate
    EXPECT_EQ(lookup.variants[0].formality, "informal");
    EXPECT_EQ(lookup.discuss["question"], "saudade");
    // Compared with the payload itself, so the unknown field "extra" has to survive: the
    // discussion gets the raw variants, not the decoded ones.
    EXPECT_EQ(lookup.discuss["result"]["variants"], payload["variants"]); // as the answer gave them
    EXPECT_EQ(lookup.discuss["result"]["notes"], "n");
    EXPECT_EQ(lookup.discuss["origin"]["profileId"], 7);
}

} // namespace
