// The four gap save paths: de-duplication keys, cleaning and the account boundary.
#include "core/store/saved_words.hpp"
#include "store_fixture_repo.hpp"

namespace lumetra::store::testing {
namespace {

using nlohmann::json;

// Each test gets a new fixture object, and with it one pt-BR profile. SetUp replaces the one in
// StoreTest without calling it, so addProfile must already have a usable store at that point.
class GapStore : public StoreTest {
protected:
    void SetUp() override { profile = addProfile("pt-BR"); }
    // Reads the context column back as JSON, so comparisons ignore key order and spacing. parse
    // throws on text that is not JSON, so this cannot be used on a row whose context a test has
    // spoiled.
    json contextOf(std::int64_t id) {
        return json::parse(
            store.db()
                .selectOne("SELECT context FROM vocabulary_gaps WHERE id = $1", {id})["context"]
                .get<std::string>());
    }
    std::int64_t profile = 0;
};

TEST_F(GapStore, LearningUnitIsCleanedAndSavedOncePerAction) {
    // Stray spaces sit at the ends and inside the text: the outer ones must go and the inner run
    // must shrink to one, giving "ficar com".
    const text::LearningUnit unit{"  ficar   com ", " to keep ", std::string(" Fico com ele "),
                                  std::string(" I keep it ")};
    const auto id = saveLearningUnit(store, unit, profile, "pt-BR", "en", "lookup:abc");
    EXPECT_EQ(saveLearningUnit(store, unit, profile, "pt-BR", "en", "lookup:abc"), id);
    const auto other = saveLearningUnit(store, unit, profile, "pt-BR", "en", "lookup:def");
    EXPECT_NE(other, id);
    EXPECT_EQ(count("vocabulary_gaps"), 2);

    // Both language columns hold pt-BR, the language of the unit itself. The meaning's language,
    // en, is kept in the context only.
    EXPECT_EQ(
        store.db().selectOne("SELECT query_text, query_lang, translation, target_lang FROM vocabulary_gaps "
                             "WHERE id = $1",
                             {id}),
        (json{{"query_text", "ficar com"},
              {"query_lang", "pt-BR"},
              {"translation", "to keep"},
              {"target_lang", "pt-BR"}}));
    EXPECT_EQ(contextOf(id), (json{{"learningUnit",
                                    {{"text", "ficar com"},
                                     {"meaning", "to keep"},
                                     {"example", "Fico com ele"},
                                     {"exampleTranslation", "I keep it"},
                                     {"meaningLang", "en"}}},
                                   {"saveAction", "lookup:abc"},
                                   {"variants", json::array({{{"text", "Fico com ele"},
                                                              {"translation", "I keep it"},
                                                              {"formality", "neutral"}}})}}));
    // A plain gap with the same faces and action is not a learning unit and does not count.
    store.db().execute("UPDATE vocabulary_gaps SET context = 'not json' WHERE id = $1", {other});
    // The spoiled row still has the same texts, but its context can no longer show the action. The
    // lookup for duplicates has to pass over it without throwing and insert a new row.
    EXPECT_NE(saveLearningUnit(store, unit, profile, "pt-BR", "en", "lookup:def"), other);

    try {
        saveLearningUnit(store, {"", "x", std::nullopt, std::nullopt}, profile, "pt-BR", "en", "a");
        FAIL();
    } catch (const StoreError& e) {
        EXPECT_STREQ(e.what(), "Invalid learning unit: empty");
    }
    EXPECT_THROW(saveLearningUnit(store, {"A) casa", "house", std::nullopt, std::nullopt}, profile, "pt-BR",
                                  "en", "a"),
                 StoreError);
}

TEST_F(GapStore, ChatSourceIsKeyedByTargetLanguageAndAction) {
    const auto id = saveChatSource(store, {"  Tudo bem? ", " All good? "}, profile, "pt-BR", "en", "ask:1");
    // A repeated action wins over new content: the call returns the first id, and the row read
    // below still holds the first text.
    EXPECT_EQ(saveChatSource(store, {"Other text", ""}, profile, "pt-BR", "en", "ask:1"), id);
    // Languages are compared by their full codes, so pt-PT and pt-BR do not share a gap even under
    // one action.
    EXPECT_NE(saveChatSource(store, {"Tudo bem?", ""}, profile, "pt-PT", "en", "ask:1"), id);
    EXPECT_EQ(store.db().selectOne("SELECT query_text, translation FROM vocabulary_gaps WHERE id = $1", {id}),
              (json{{"query_text", "Tudo bem?"}, {"translation", "All good?"}}));
    EXPECT_EQ(contextOf(id), (json{{"chatSource", true}, {"meaningLang", "en"}, {"saveAction", "ask:1"}}));
    for (const auto& [text, action] :
         std::vector<std::pair<std::string, std::string>>{{"   ", "ask:2"}, {"Oi", ""}}) {
        try {
            saveChatSource(store, {text, ""}, profile, "pt-BR", "en", action);
            FAIL();
        } catch (const StoreError& e) {
            EXPECT_STREQ(e.what(), "Chat source text and action key required");
        }
    }
}

TEST_F(GapStore, BracedWordIsStrippedAndDeduplicatedByKey) {
    GapDetails details;
    details.translation = "to leave";
    details.variants = json::array({{{"text", "sair"}, {"formality", "neutral"}}});
    details.surface = "saí";
    details.sentence = "Eu {saí} cedo";
    details.dedupeKey = "composed:pt-BR:sair";
    const auto id = saveVocabularyGap(store, "{sair}", "pt-BR", details, profile, "pt-BR");
    // The braces differ between the two calls but the key does not, and the key settles it.
    EXPECT_EQ(saveVocabularyGap(store, "sair", "pt-BR", details, profile, "pt-BR"), id);
    EXPECT_EQ(count("vocabulary_gaps"), 1);
    EXPECT_EQ(store.db().selectOne("SELECT query_text FROM vocabulary_gaps")["query_text"], "sair");
    EXPECT_EQ(contextOf(id)["saveAction"], "composed:pt-BR:sair");
    EXPECT_EQ(contextOf(id)["surface"], "saí");
    EXPECT_TRUE(logged("[db] saved vocabulary gap"));
    // Without a key every save is a new gap.
    details.dedupeKey.reset();
    EXPECT_NE(saveVocabularyGap(store, "sair", "pt-BR", details, profile, "pt-BR"), id);
    EXPECT_THROW(saveVocabularyGap(store, "x", "pt-BR", details, profile + 1, "pt-BR"),
                 LocalWriteRejectedError);
}

TEST_F(GapStore, EverySavePathRespectsTheAccountBoundary) {
    // Taken before setOwner runs, so it no longer fits once acct-1 owns the data.
    const WriteToken stale = store.currentWriteToken();
    GapDetails details;
    details.translation = "t";
    details.dedupeKey = "k";
    // Three paths that throw on refusal, behind one signature so that each stage below runs them
    // alike. Bulk saving reports refusals in its result instead and is tested separately. With
    // nullopt the store's current token is used.
    const std::vector<std::function<void(const std::optional<WriteToken>&)>> saves = {
        [&](auto t) {
            saveLearningUnit(store, {"casa", "house", std::nullopt, std::nullopt}, profile, "pt-BR", "en",
                             "a", t);
        },
        [&](auto t) {
            saveChatSource(store, {"Oi", ""}, profile, "pt-BR", "en", "ask:1", t);
        },
        [&](auto t) { saveVocabularyGap(store, "casa", "pt-BR", details, profile, "pt-BR", t); },
    };
    setOwner("acct-1");
    for (const auto& save : saves)
        EXPECT_THROW(save(std::nullopt), LocalWriteRejectedError);
    // From here the current token fits the owner, yet a stale token passed explicitly is still
    // refused: it is not replaced by the current one.
    store.setCurrentWriteToken({"acct-1", 1});
    for (const auto& save : saves)
        EXPECT_THROW(save(stale), LocalWriteRejectedError);
    EXPECT_EQ(count("vocabulary_gaps"), 0);
    for (const auto& save : saves)
        EXPECT_NO_THROW(save(std::nullopt));
    EXPECT_EQ(count("vocabulary_gaps"), 3);
    // An existing gap is not handed to a writer the boundary refuses.
    setOwner("blocked:acct-1");
    // All three would find their earlier row by its action or key, so the boundary has to be
    // checked before the search for duplicates can return an id.
    for (const auto& save : saves)
        EXPECT_THROW(save(std::nullopt), LocalWriteRejectedError);
}

TEST_F(GapStore, BulkSaveReportsEachItem) {
    const auto result =
        saveVocabularyGaps(store, profile, "en", "pt-BR",
                           {{"house", "casa"}, {"dog", "  "}, {"{cat}", "gato"}, {"house", "casa"}});
    // house counts twice, since bulk saves carry no key to match on; dog has a blank translation
    // and is skipped.
    EXPECT_EQ(result.saved, 3);
    EXPECT_EQ(result.skippedEmpty, (std::vector<std::string>{"dog"}));
    EXPECT_TRUE(result.failed.empty());
    // The skipped item uses up no id, so cat is row 2. The context is compared as raw text, which
    // shows that no saveAction is written.
    EXPECT_EQ(store.db().selectOne(
                  "SELECT query_text, query_lang, target_lang, context FROM vocabulary_gaps WHERE id = 2"),
              (json{{"query_text", "cat"},
                    {"query_lang", "en"},
                    {"target_lang", "pt-BR"},
                    {"context", R"({"variants":[]})"}}));

    setOwner("acct-1");
    // A refused item does not throw: its word ends up in failed, and the call returns normally.
    const auto refused = saveVocabularyGaps(store, profile, "en", "pt-BR", {{"bird", "pássaro"}});
    EXPECT_EQ(refused.saved, 0);
    EXPECT_EQ(refused.failed, (std::vector<std::string>{"bird"}));
    EXPECT_TRUE(logged("[bulk-add] failed to save bulk vocabulary gap"));
    EXPECT_TRUE(logged("[bulk-add] bulk vocabulary gaps saved"));
}

} // namespace
} // namespace lumetra::store::testing
