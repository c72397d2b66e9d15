// Adding a pasted word list: the items, the batch translation matched by item key, the dialog's summary.
#include "practice_test_support.hpp"

#include "core/practice/bulk_add.hpp"
#include "core/practice/word_cards.hpp"

#include <gtest/gtest.h>

using namespace lumetra;
using namespace lumetra::practice;
using namespace lumetra::practice::test;

// An item counts as a repeat when it matches an earlier one with case and runs of white space
// ignored, but the first spelling is what stays. "Sea   Breeze" is dropped because "sea  breeze"
// came before it, and the kept item still has its two inner spaces.
TEST(BulkItems, LinesAreTrimmedDeduplicatedAndCapped) {
    const auto items = parseBulkItems("  house \r\n\n HOUSE\nsea\n   \nsea  breeze\nSea   Breeze");
    EXPECT_EQ(items.items, (std::vector<std::string>{"house", "sea", "sea  breeze"}));
    EXPECT_FALSE(items.capped);
    // Numbering starts at 0, so the hundredth line is "word 99". The last 50 of the 150 distinct
    // lines are cut and the flag reports it.
    std::string many;
    for (int i = 0; i < 150; ++i)
        many += "word " + std::to_string(i) + "\n";
    const auto capped = parseBulkItems(many);
    EXPECT_EQ(capped.items.size(), 100u);
    EXPECT_TRUE(capped.capped);
    EXPECT_EQ(capped.items.back(), "word 99");
}

TEST(BulkAddDialog, TranslatesMatchesByKeyAndSavesTheGaps) {
    World w;
    const auto profile = w.addProfile();
    w.addGap(profile, "praia", "beach");
    auto& bulk = w.practice().bulkAdd();
    bulk.show();
    bulk.setText("house\nthe sea\nbeach\nunknowable");
    // Out of order, other spacing and case, one item missing.
    emulator().script(json::array(
        {{{"content", json{{"items", json::array({{{"item", "The  Sea"}, {"translation", " o mar "}},
                                                  {{"item", "house"}, {"translation", "casa"}}})}}
                          .dump()}}}));
    // "beach" is not a duplicate by itself: the profile has "praia", so every item goes to the model.
    w.run(bulk.save());
    const json state = bulk.snapshot();
    ASSERT_EQ(state["phase"], "done") << state.dump();
    // The reply covers "house" and "the sea", matched although the second came back as "The  Sea"
    // and in first place. "beach" and "unknowable" got no translation, so they are the two listed
    // as empty.
    EXPECT_EQ(state["summary"]["saved"], 2);
    EXPECT_EQ(state["summary"]["empty"].size(), 2u);
    const auto gaps = w.store.db().select("SELECT query_text, translation FROM vocabulary_gaps ORDER BY id");
    // The gap stored at the start plus the two saved items. Items without a translation leave no
    // row.
    ASSERT_EQ(gaps.size(), 3u);
    // Message 0 is the system prompt and message 1 the user prompt, which numbers the items in
    // pasted order from 1.
    const std::string user = emulator().chatRequests()[0]["body"]["messages"][1]["content"];
    EXPECT_EQ(user,
              "Translate each of the following 4 items into European Portuguese, keeping them in order — one "
              "translation per item:\n\n1. house\n2. the sea\n3. beach\n4. unknowable");
    ASSERT_FALSE(w.events.empty());
    EXPECT_EQ(w.events.back().first, "ask-result");

    // Everything already saved: no model call.
    emulator().reset();
    bulk.addMore();
    // "House" differs from the saved "house" only in case, so the item is a duplicate before any
    // translation is needed. The reset above matters: the last check would otherwise still see the
    // first request.
    bulk.setText("House\n");
    w.run(bulk.save());
    EXPECT_EQ(bulk.snapshot()["summary"]["duplicates"], 1);
    EXPECT_EQ(bulk.snapshot()["summary"]["saved"], 0);
    EXPECT_TRUE(emulator().chatRequests().empty());
}

TEST(BulkAddDialog, ACardOfAnAddedWordShowsTheLearnedWordAsTheWord) {
    World w;
    const auto profile = w.addProfile();
    // A word saved from a look-up is stored the other way round: the learned word is its query.
    w.addGap(profile, "praia", "beach");
    auto& bulk = w.practice().bulkAdd();
    bulk.show();
    bulk.setText("the weather");
    emulator().script(json::array(
        {{{"content",
           json{{"items", json::array({{{"item", "the weather"}, {"translation", "o tempo"}}})}}.dump()}}}));
    w.run(bulk.save());
    ASSERT_EQ(bulk.snapshot()["summary"]["saved"], 1) << bulk.snapshot().dump();
    // Both gaps get a card, whichever way round they are stored.
    EXPECT_EQ(coverVocabularyCards(w.store, profile, std::nullopt, w.store.currentWriteToken()), 2);
    std::map<std::string, std::string> faces;
    for (const auto& row :
         w.store.db().select("SELECT sentences FROM exercise_materials WHERE kind = 'card'")) {
        const json card = json::parse(row["sentences"].get<std::string>());
        // Keying by the card's query makes the direction visible: an unturned card would appear
        // under "the weather" instead of "o tempo".
        faces[card["query"]] = card["translation"];
    }
    EXPECT_EQ(faces, (std::map<std::string, std::string>{{"o tempo", "the weather"}, {"praia", "beach"}}));
}

TEST(BulkAddDialog, TranslatesThroughAModelOnThisComputer) {
    World w;
    w.useLocalServer();
    w.addProfile();
    auto& bulk = w.practice().bulkAdd();
    bulk.show();
    bulk.setText("house");
    emulator().script(json::array(
        {{{"content",
           json{{"items", json::array({{{"item", "house"}, {"translation", "casa"}}})}}.dump()}}}));
    w.run(bulk.save());
    ASSERT_EQ(bulk.snapshot()["phase"], "done") << bulk.snapshot().dump();
    EXPECT_EQ(bulk.snapshot()["summary"]["saved"], 1);
    const json sent = emulator().chatRequests();
    ASSERT_EQ(sent.size(), 1u);
    // The route shows which server got the call, and the model name has to agree in the request
    // and in the journal row read below.
    EXPECT_EQ(sent[0]["route"], "local");
    EXPECT_EQ(sent[0]["body"]["model"], "llama3.2:latest");
    EXPECT_EQ(w.store.db().select("SELECT model FROM llm_requests")[0]["model"], "llama3.2:latest");
}
