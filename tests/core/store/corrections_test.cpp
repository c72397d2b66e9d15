// saveCorrection and the reads behind the history screen and practice eligibility.
#include "core/base/uuid.hpp"
#include "core/store/corrections_repository.hpp"
#include "core/text/learner_text.hpp"
#include "store_fixture_repo.hpp"

#include <gmock/gmock.h>

namespace lumetra::store::testing {
namespace {

using nlohmann::json;
using text::CorrectionResult;
using text::Mistake;

// Error fragments in the tests are matched against this sentence: "goed" and "shop" occur in it,
// "gone" doesn't. Changing it changes which mistakes are kept.
const std::string kOriginal = "I goed to the shop yesterday";

// A result that is worth storing as it stands, with one grammar mistake found in kOriginal and no
// suggestions. Tests take a copy and change only the part they are about.
CorrectionResult goodResult() {
    CorrectionResult r;
    r.perceived = "I goed to the shop yesterday";
    r.corrected = "I went to the shop yesterday";
    r.errors = {{"goed", "went", "grammar", "Past tense of go is went."}};
    r.confidence = 0.9;
    return r;
}

// Adds an English profile before each test. Its language matters beyond the foreign key, because
// pattern keys are computed with it, and the expected keys below therefore pass "en".
class SaveCorrection : public StoreTest {
protected:
    void SetUp() override { profile = addProfile("en"); }
    std::int64_t profile = 0;
};

TEST_F(SaveCorrection, StoresErrorsWithKeysAndIds) {
    auto result = goodResult();
    result.suggestions = {"Yesterday I went to the shop"};
    const std::string event = "3C7F6A52-1C2D-4E3F-8A9B-0C1D2E3F4A5B"; // either case is canonical
    // The three option fields are the source app, the event id and a write token; without a token
    // the store's current one applies.
    const auto id = saveCorrection(store, kOriginal, result, profile, {kSourceAskCheck, event, std::nullopt});
    ASSERT_GT(id, 0);
    const auto row =
        store.db().selectOne("SELECT original, corrected, perceived, confidence, source_app, remote_id, "
                             "source_event_id FROM corrections WHERE id = $1",
                             {id});
    // The event id ends up in both remote_id and source_event_id, in the upper case it was given.
    EXPECT_EQ(row, (json{{"original", kOriginal},
                         {"corrected", result.corrected},
                         {"perceived", result.perceived},
                         {"confidence", 0.9},
                         {"source_app", "ask-check"},
                         {"remote_id", event},
                         {"source_event_id", event}}));
    const auto error = store.db().selectOne("SELECT pattern_key, remote_id FROM correction_errors");
    // The key is made from the category, the fixed fragment and the profile's language. The wrong
    // fragment "goed" plays no part, so different slips with the same fix share a key.
    EXPECT_EQ(error["pattern_key"], text::computePatternKey("grammar", "went", "en"));
    // Error and suggestion rows get ids of their own, even though the caller supplied one only for
    // the correction.
    EXPECT_TRUE(isCanonicalUuid(error["remote_id"].get<std::string>()));
    EXPECT_TRUE(isCanonicalUuid(store.db()
                                    .selectOne("SELECT remote_id FROM correction_suggestions")["remote_id"]
                                    .get<std::string>()));
    EXPECT_EQ(listCorrectionErrors(store, id),
              (std::vector<Row>{{{"original_fragment", "goed"},
                                 {"fixed_fragment", "went"},
                                 {"category", "grammar"},
                                 {"explanation", "Past tense of go is went."}}}));
}

TEST_F(SaveCorrection, DecidesWhatIsWorthStoring) {
    struct Case {
        const char* name;
        std::vector<Mistake> errors;
        std::vector<std::string> suggestions;
        bool stored;
        std::int64_t errorRows, suggestionRows;
    };
    // The expected row counts are those after filtering. A mistake is dropped when it is a matter
    // of style, when its fragment isn't in the original, or when the fix differs only in case, as
    // with "goed" and "Goed". With no mistake left nothing is written, whatever suggestions came
    // along.
    const std::vector<Case> cases = {
        {"a kept mistake with suggestions",
         {{"goed", "went", "grammar", "Past tense."}},
         {"A", "B"},
         true,
         1,
         2},
        // No mistake left after filtering: alternatives alone are not a correction worth listing.
        {"style only with suggestions",
         {{"goed to", "went to", "style", "Smoother."}},
         {"A", "B"},
         false,
         0,
         0},
        {"error not in the original", {{"gone", "went", "grammar", "x"}}, {"A"}, false, 0, 0},
        {"case only, no suggestions", {{"colour", "Colour", "grammar", "x"}}, {}, false, 0, 0},
        {"case only with suggestions", {{"goed", "Goed", "grammar", "x"}}, {"A"}, false, 0, 0},
        {"suggestions alone", {}, {"A"}, false, 0, 0},
        {"nothing at all", {}, {}, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The error and suggestion rows must go along with their correction here: the first case
        // leaves 1 and 2 of them, and the second expects none.
        store.db().execute("DELETE FROM corrections");
        auto result = goodResult();
        result.errors = c.errors;
        result.suggestions = c.suggestions;
        const auto id = saveCorrection(store, kOriginal, result, profile);
        // An id that is not positive is how the caller learns that nothing was stored; it is not
        // an error and nothing is thrown.
        EXPECT_EQ(id > 0, c.stored);
        EXPECT_EQ(count("corrections"), c.stored ? 1 : 0);
        EXPECT_EQ(count("correction_errors"), c.errorRows);
        EXPECT_EQ(count("correction_suggestions"), c.suggestionRows);
    }
}

TEST_F(SaveCorrection, SameEventIdIsStoredOnce) {
    const std::string event = newUuid();
    const auto first =
        saveCorrection(store, kOriginal, goodResult(), profile, {std::nullopt, event, std::nullopt});
    // The repeat returns the id of the first save and adds neither a second correction nor a
    // second set of errors, so a caller may retry with the same event id.
    const auto second =
        saveCorrection(store, kOriginal, goodResult(), profile, {std::nullopt, event, std::nullopt});
    EXPECT_EQ(first, second);
    EXPECT_EQ(count("corrections"), 1);
    EXPECT_EQ(count("correction_errors"), 1);
    // Without an event id every save is a new action.
    EXPECT_NE(saveCorrection(store, kOriginal, goodResult(), profile), first);
}

TEST_F(SaveCorrection, RefusesBadEventIdsAndForeignWriters) {
    try {
        saveCorrection(store, kOriginal, goodResult(), profile, {std::nullopt, "not-a-uuid", std::nullopt});
        FAIL();
    } catch (const StoreError& e) {
        EXPECT_STREQ(e.what(), "Invalid correction event ID");
    }
    // A token taken before the account changed.
    const WriteToken old = store.currentWriteToken();
    store.setCurrentWriteToken({"acct-1", 1});
    EXPECT_THROW(saveCorrection(store, kOriginal, goodResult(), profile, {std::nullopt, std::nullopt, old}),
                 LocalWriteRejectedError);
    // The database belongs to another account.
    setOwner("acct-2");
    // No token is passed, so the store's current one, for acct-1, is held against the database's
    // owner, acct-2.
    EXPECT_THROW(saveCorrection(store, kOriginal, goodResult(), profile), LocalWriteRejectedError);
    setOwner("acct-1");
    // Owner and token agree again, so the only thing wrong here is a profile id that doesn't
    // exist. It is refused with the same exception type.
    EXPECT_THROW(saveCorrection(store, kOriginal, goodResult(), profile + 5), LocalWriteRejectedError);
    // None of the refused saves left a row behind. The save after it succeeds, which shows that
    // the refusals came from the mismatches and not from a store left unusable.
    EXPECT_EQ(count("corrections"), 0);
    EXPECT_GT(saveCorrection(store, kOriginal, goodResult(), profile), 0);
    try {
        saveCorrection(store, kOriginal, goodResult(), profile, {std::nullopt, std::nullopt, old});
    } catch (const LocalWriteRejectedError& e) {
        EXPECT_STREQ(e.what(), "Local vocabulary write rejected by account boundary");
    }
}

// An account switch that lands while the statement runs: the row exists, the caller is still told.
TEST_F(SaveCorrection, TokenIsTestedAgainAfterTheWrite) {
    // The function is registered on the raw handle of the store's own connection, since SQLite
    // functions exist per connection and the save runs on this one.
    sqlite3* raw = store.db().raw();
    ASSERT_EQ(sqlite3_create_function(
                  raw, "switch_account", 0, SQLITE_UTF8, &store,
                  [](sqlite3_context* ctx, int, sqlite3_value**) {
                      // A lambda without captures is needed to convert to SQLite's plain function
                      // pointer, so the store arrives through the user data given at registration.
                      static_cast<Store*>(sqlite3_user_data(ctx))->setCurrentWriteToken({"acct-late", 7});
                      sqlite3_result_null(ctx);
                  },
                  nullptr, nullptr),
              SQLITE_OK);
    // The trigger fires inside the insert, after any test of the token made before the statement,
    // so only a test made afterwards can notice the switch. Being TEMP, it belongs to this
    // connection and is not written into the database's schema.
    store.db().execute("CREATE TEMP TRIGGER switch_during_write AFTER INSERT ON main.corrections "
                       "BEGIN SELECT switch_account(); END");
    EXPECT_THROW(saveCorrection(store, kOriginal, goodResult(), profile), LocalWriteRejectedError);
    // The exception doesn't mean that nothing was written: the row stays, and a caller must not
    // take the refusal as a rollback.
    EXPECT_EQ(count("corrections"), 1);
    EXPECT_EQ(store.currentWriteToken(), (WriteToken{"acct-late", 7}));
}

TEST_F(SaveCorrection, HistoryReadsAndCounts) {
    const auto other = addProfile("de");
    auto& db = store.db();
    std::vector<std::int64_t> ids;
    // Saved as three corrections with two, one and, after the erase below, one mistake. That makes
    // three grammar errors, all fixed to "went", and one word-choice error.
    const std::vector<std::vector<Mistake>> sets = {
        {{"goed", "went", "grammar", "x"}, {"shop", "store", "word-choice", "x"}},
        {{"goed", "went", "grammar", "x"}},
        {{"yesterday", "yesterday.", "grammar", "x"}, {"goed", "went", "grammar", "y"}},
    };
    for (const auto& errors : sets) {
        auto r = goodResult();
        r.errors = errors;
        r.corrected = "I went to the store yesterday.";
        // Takes the punctuation mistake out before saving, so the third correction holds only the
        // "goed" error and the counts below don't depend on how the store would treat it.
        r.errors.erase(std::remove_if(r.errors.begin(), r.errors.end(),
                                      [](const Mistake& m) { return m.fixed == "yesterday."; }),
                       r.errors.end());
        ids.push_back(saveCorrection(store, kOriginal, r, profile));
    }
    // Times in both stored forms sort together.
    db.execute("UPDATE corrections SET created_at = '2024-01-01 10:00:00' WHERE id = $1", {ids[0]});
    db.execute("UPDATE corrections SET created_at = '2024-01-02T09:00:00.000Z' WHERE id = $1", {ids[1]});
    db.execute("UPDATE corrections SET created_at = '2024-01-01 11:00:00' WHERE id = $1", {ids[2]});
    // A grammar error under another profile. If it leaked into the counts below, grammar would be
    // 4 and there would be a third pattern key.
    saveCorrection(store, "Ich habe gegeht",
                   {"", "Ich bin gegangen", {{"habe gegeht", "bin gegangen", "grammar", "x"}}, 0.5, {}},
                   other);

    std::vector<std::int64_t> order;
    for (const auto& r : listCorrections(store, profile))
        order.push_back(r["id"]);
    EXPECT_EQ(order, (std::vector<std::int64_t>{ids[1], ids[2], ids[0]}));
    // Limit 1 and offset 1 give the second newest, which is the third one saved.
    EXPECT_EQ(listCorrections(store, profile, 1, 1).at(0)["id"], ids[2]);

    EXPECT_EQ(countErrorCategories(store, profile),
              (std::vector<Row>{{{"category", "grammar"}, {"count", 3}},
                                {{"category", "word-choice"}, {"count", 1}}}));
    // The limit applies to categories, not to errors: two categories exist and one is returned.
    EXPECT_EQ(countErrorCategories(store, profile, 1).size(), 1u);
    const auto keys = countPatternKeys(store, profile);
    ASSERT_EQ(keys.size(), 2u);
    // The key with the highest count comes first. "went" appears in all three corrections and
    // "store" in one.
    EXPECT_EQ(keys[0],
              (json{{"pattern_key", text::computePatternKey("grammar", "went", "en")}, {"count", 3}}));
}

TEST_F(SaveCorrection, HistoryCountsReadOnlyTheirProfilesCoveringIndex) {
    auto& db = store.db();
    const auto en = addProfile("en");
    const auto de = addProfile("de");
    // Every fourth correction goes to en and the rest to de, 500 against 1500. With this table
    // empty before, the ids run from 1 to 2000, which the next insert relies on.
    db.execute("INSERT INTO corrections (profile_id, original, corrected, perceived) "
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
               "SELECT CASE i % 4 WHEN 0 THEN $1 ELSE $2 END, 'o', 'c', 'p' FROM n",
               {en, de});
    // Three errors for each correction: i / 3 is an integer division, so i from 0 to 5999 gives
    // ids 1 to 2000. The insert doesn't set profile_id, although the counts filter by it, so the
    // comparison with the join below also checks that the database fills that column correctly.
    db.execute("INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category, "
               "explanation, pattern_key) "
               "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 5999) "
               "SELECT 1 + i / 3, 'a', 'b', CASE i % 2 WHEN 0 THEN 'grammar' ELSE 'meaning' END, 'x', "
               "'grammar' || char(31) || (i % 40) FROM n");
    // Collects the statistics the planner weighs when it picks an index, so the plans are checked
    // under the conditions that could change its choice.
    db.execute("ANALYZE");
    // Joins the detail column of every plan row into one text, so a step can be found wherever it
    // stands in the plan. The SQL below is a copy: when a repository statement changes, it must be
    // changed here too.
    const auto plan = [&](const char* sql) {
        std::string out;
        for (const auto& r : db.select(std::string("EXPLAIN QUERY PLAN ") + sql, {en, 5}))
            out += r["detail"].get<std::string>() + "\n";
        return out;
    };
    // The statements of the repository, as the planner sees them after ANALYZE: no table, no join.
    EXPECT_THAT(
        plan("SELECT category, COUNT(*) AS count FROM correction_errors "
             "INDEXED BY idx_correction_errors_profile_category WHERE profile_id = $1 "
             "GROUP BY category ORDER BY count DESC, category LIMIT $2"),
        ::testing::HasSubstr("USING COVERING INDEX idx_correction_errors_profile_category (profile_id=?)"));
    // The expected text stops before the closing bracket, because the planner may add a second
    // index condition after profile_id for the NOT NULL test on pattern_key.
    EXPECT_THAT(
        plan("SELECT pattern_key, COUNT(*) AS count FROM correction_errors "
             "INDEXED BY idx_correction_errors_profile_pattern_key "
             "WHERE profile_id = $1 AND pattern_key IS NOT NULL "
             "GROUP BY pattern_key ORDER BY count DESC, pattern_key"),
        ::testing::HasSubstr("USING COVERING INDEX idx_correction_errors_profile_pattern_key (profile_id=?"));
    // The same answers as the join over the corrections.
    const auto joined = db.select("SELECT e.category AS category, COUNT(*) AS count FROM correction_errors e "
                                  "JOIN corrections c ON c.id = e.correction_id WHERE c.profile_id = $1 "
                                  "GROUP BY e.category ORDER BY count DESC, e.category LIMIT $2",
                                  {en, 5});
    // The ids of en are multiples of four, so each of its corrections has two meaning errors and
    // one grammar error, 1000 and 500 in all. Over both profiles the two categories are equal at
    // 3000, so a count that ignored the profile would differ.
    EXPECT_EQ(countErrorCategories(store, en), joined);
    // The errors cycle through 40 key endings, and de has enough of them to meet each one. All 40
    // come back, so no small default limit cuts the list.
    EXPECT_EQ(countPatternKeys(store, de).size(), 40u);
}

TEST_F(SaveCorrection, LargeHistoryPagesMatchTheFullSort) {
    auto& db = store.db();
    const auto other = addProfile("de");
    // Two profiles interleaved over many days; every seventh row in the ISO form, so both forms meet
    // on the same days, and a few rows without a parsable time.
    db.execute("INSERT INTO corrections (profile_id, original, corrected, perceived, created_at) "
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
               "SELECT CASE WHEN i % 2 = 0 THEN $1 ELSE $2 END, 'o', 'c', 'p', "
               "CASE WHEN i % 997 = 0 THEN '' WHEN i % 7 = 0 "
               "THEN strftime('%Y-%m-%dT%H:%M:%fZ', '2024-01-01', '+' || (i * 17 % 5000) || ' minutes') "
               "ELSE datetime('2024-01-01', '+' || (i * 17 % 5000) || ' minutes') END FROM n",
               {profile, other});
    // The plain way to get the order: normalise every time with datetime(), sort the whole
    // profile, then cut the page. Times that don't parse become NULL, which SQLite puts last in a
    // descending sort, and the id decides between them.
    const std::string reference = "SELECT id FROM corrections WHERE profile_id = $1 "
                                  "ORDER BY datetime(created_at) DESC, id DESC LIMIT $2 OFFSET $3";
    // The pages cover the start, an overlapping second page, a small one deep inside, the last 20
    // of 2500 rows with the unparsable times at the end, and one wholly past the end, which must
    // be empty.
    for (auto [limit, offset] :
         std::vector<std::pair<int, int>>{{50, 0}, {50, 30}, {7, 1234}, {50, 2480}, {50, 2600}}) {
        std::vector<Row> expected;
        for (const auto& r : db.select(reference, {profile, limit, offset}))
            expected.push_back(r["id"]);
        std::vector<Row> actual;
        for (const auto& r : listCorrections(store, profile, limit, offset))
            actual.push_back(r["id"]);
        EXPECT_EQ(actual, expected) << limit << "@" << offset;
    }
}

TEST_F(SaveCorrection, MarkSuggestionSelected) {
    auto r = goodResult();
    r.suggestions = {"A", "B"};
    const auto id = saveCorrection(store, kOriginal, r, profile);
    // Both suggestions start as synced, so that a change of status made by the selection can be
    // seen.
    store.db().execute("UPDATE correction_suggestions SET sync_status = 'synced'");
    markSuggestionSelected(store, id, "B");
    // Only the chosen text is marked and set back to pending. A keeps its synced status, so a
    // selection doesn't queue the other suggestions again.
    EXPECT_EQ(store.db().select("SELECT text, selected, sync_status FROM correction_suggestions ORDER BY id"),
              (std::vector<Row>{{{"text", "A"}, {"selected", 0}, {"sync_status", "synced"}},
                                {{"text", "B"}, {"selected", 1}, {"sync_status", "pending"}}}));
}

// Uses a German profile beside the fixture's English one, so the expected key shows that the
// language is taken from the profile of the error's correction.
TEST_F(SaveCorrection, BackfillFillsMissingKeysWithoutTouchingSyncStatus) {
    const auto de = addProfile("de");
    auto& db = store.db();
    db.execute(
        "INSERT INTO corrections (profile_id, original, corrected, perceived) VALUES ($1, 'o', 'c', 'p')",
        {de});
    // Correction id 1 is the row just inserted, the first in a new database. One error lacks its
    // key and the other has one that no computation would give, so overwriting it would show.
    db.execute("INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category, "
               "explanation, "
               "sync_status, pattern_key) VALUES (1, 'a', 'Häuser', 'grammar', 'x', 'synced', NULL), "
               "(1, 'b', 'c', 'grammar', 'x', 'synced', 'kept')");
    // Returns the number of rows filled, here one of two. The second call further down finds none
    // left, so running the backfill again does no harm.
    EXPECT_EQ(backfillPatternKeys(store), 1);
    EXPECT_EQ(db.select("SELECT pattern_key, sync_status FROM correction_errors ORDER BY id"),
              (std::vector<Row>{{{"pattern_key", text::computePatternKey("grammar", "Häuser", "de")},
                                 {"sync_status", "synced"}},
                                {{"pattern_key", "kept"}, {"sync_status", "synced"}}}));
    EXPECT_TRUE(logged("[db] backfilled correction-error pattern keys"));
    EXPECT_EQ(backfillPatternKeys(store), 0);
}

TEST_F(SaveCorrection, BackfillInSlicesFillsAtMostTheSliceEachTime) {
    const auto de = addProfile("de");
    auto& db = store.db();
    db.execute(
        "INSERT INTO corrections (profile_id, original, corrected, perceived) VALUES ($1, 'o', 'c', 'p')",
        {de});
    db.execute("INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category, "
               "explanation, pattern_key) VALUES (1, 'a', 'x', 'grammar', 'e', NULL), "
               "(1, 'b', 'y', 'grammar', 'e', NULL), (1, 'c', 'z', 'grammar', 'e', NULL)");
    const auto missing = [&] {
        return db.selectOne("SELECT COUNT(*) AS n FROM correction_errors WHERE pattern_key IS NULL")["n"];
    };
    // Three missing keys in slices of two give 2, then 1, then 0. A result of 0 tells a caller
    // working in a loop that nothing is left.
    EXPECT_EQ(backfillPatternKeysSlice(store, 2), 2);
    EXPECT_EQ(missing(), 1);
    EXPECT_FALSE(logged("[db] backfilled correction-error pattern keys")) << "the caller logs the total";
    EXPECT_EQ(backfillPatternKeysSlice(store, 2), 1);
    EXPECT_EQ(backfillPatternKeysSlice(store, 2), 0);
    EXPECT_EQ(missing(), 0);
}

TEST_F(SaveCorrection, RequestJournalIsGuarded) {
    // The usage values go in order: prompt tokens, completion tokens, total tokens, cost and
    // duration. The total is passed as its own value, here 10 + 5 = 15.
    const auto id = saveLlmRequest(store, "model-a", {10, 5, 15, 0.002, 800}, "success", profile);
    EXPECT_EQ(store.db().selectOne("SELECT model, prompt_tokens, completion_tokens, total_tokens, cost_usd, "
                                   "duration_ms, status, profile_id FROM llm_requests WHERE id = $1",
                                   {id}),
              (json{{"model", "model-a"},
                    {"prompt_tokens", 10},
                    {"completion_tokens", 5},
                    {"total_tokens", 15},
                    {"cost_usd", 0.002},
                    {"duration_ms", 800},
                    {"status", "success"},
                    {"profile_id", profile}}));
    EXPECT_TRUE(logged("[db] saved llm request"));
    // A request may be journalled without a profile and with default usage figures, as for a call
    // that failed.
    EXPECT_GT(saveLlmRequest(store, "model-b", {}, "error", std::nullopt), id);
    setOwner("acct-9");
    // Once the database belongs to acct-9, a save without a token falls back to the store's
    // current one, which this test never set to that account, so it is refused.
    EXPECT_THROW(saveLlmRequest(store, "model-a", {}, "success", profile), LocalWriteRejectedError);
    // A token passed by the caller takes the place of the current one and is enough when it names
    // the owner.
    EXPECT_GT(saveLlmRequest(store, "model-a", {}, "success", profile, WriteToken{"acct-9", 3}), id);
    // Two rows from before the owner was set and one with the matching token; the refused save
    // added none.
    EXPECT_EQ(count("llm_requests"), 3);
}

TEST_F(SaveCorrection, VocabularyReads) {
    auto& db = store.db();
    db.execute("INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, target_lang, "
               "created_at) "
               "VALUES ($1, 'old', 'en', 't', 'en', '2024-01-01 00:00:00'), "
               "($1, 'new', 'en', 't', 'en', '2024-02-01T00:00:00.000Z'), ($1, 'other', 'ru', 't', 'ru', "
               "'2024-01-15 00:00:00')",
               {profile});
    // Without a language filter all three come back, newest first across both time forms:
    // February, then 15 January, then 1 January.
    const auto rows = listVocabularyGaps(store, profile);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["query_text"], "new");
    EXPECT_EQ(rows[2]["query_text"], "old");
    // Here the language filter drops the Russian entry, and the order is the reverse of the list
    // above, with the oldest first.
    EXPECT_EQ(listGapQueryTexts(store, profile, "en"), (std::vector<std::string>{"old", "new"}));
    // Deletes by the id that the listing itself returned, so rows from listVocabularyGaps must
    // keep carrying it.
    deleteVocabularyGap(store, rows[0]["id"]);
    EXPECT_EQ(count("vocabulary_gaps"), 2);
}

} // namespace
} // namespace lumetra::store::testing
