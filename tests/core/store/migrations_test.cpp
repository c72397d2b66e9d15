// The schema history: a fresh file, upgrades from every older version, the data repairs and the
// all-or-nothing application of one version.
#include "core/store/migrations.hpp"
#include "core/store/store.hpp"
#include "store_fixture.hpp"

#include <set>

namespace lumetra::store::testing {
namespace {

using nlohmann::json;

// The ORDER BY makes two results comparable as plain vectors, whatever order the objects were
// created in. SQLite's own objects, such as the automatic indexes behind UNIQUE, are filtered out,
// and so is the migration log. The sql column is included, so two schemas are equal only if their
// CREATE texts match too.
std::vector<Row> schemaOf(Database& db) {
    return db.select("SELECT type, name, tbl_name, sql FROM sqlite_master "
                     "WHERE name NOT LIKE 'sqlite_%' AND name <> '_lumetra_migrations' ORDER BY type, name");
}

// The version is where the upgrade stops: the file stays there, as an older build would have left
// it, until it is opened again with a higher version or with none.
std::unique_ptr<Database> openAt(const std::string& path, int version) {
    return Database::open(path, version);
}

// Adding a migration means changing the count here and the version number in the fresh-file test
// below.
TEST(Migrations, ListIsNumberedWithoutGaps) {
    const auto& list = migrations();
    // ASSERT rather than EXPECT, because the fixed indexes further down, up to list[25], would
    // read past the end of a shorter list.
    ASSERT_EQ(list.size(), 26u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].version, int(i) + 1);
        EXPECT_FALSE(list[i].sql.empty());
    }
    // An index is the version minus one, so list[20] is version 21. Pinning the descriptions
    // catches an entry inserted or moved in the middle, which the numbering check alone would miss
    // if the versions were renumbered with it.
    EXPECT_EQ(list[0].description, "create_initial_tables");
    EXPECT_EQ(list[20].description, "practice_mistake_capture_intents");
    EXPECT_EQ(list[21].description, "correction_error_profile");
    EXPECT_EQ(list[22].description, "pattern_key_counts");
    EXPECT_EQ(list[23].description, "sync_tombstones_and_edit_times");
    EXPECT_EQ(list[24].description, "progress_figures");
    EXPECT_EQ(list[25].description, "local_server_json_mode");
}

// The comparison is between two whole sets, so an object left over from a rebuild fails the test
// just as a missing one does. Each new table, index, view or trigger has to be added to the lists
// here.
TEST(Migrations, FreshFileHasExactlyTheFinalObjects) {
    test::ScratchDir dir;
    auto db = Database::open(dir.file("lumetra.db"));
    EXPECT_EQ(db->schemaVersion(), 26);

    // The type is put before the name, so a table that turns up where a view is expected also
    // fails.
    std::set<std::string> actual;
    for (const auto& row : schemaOf(*db))
        actual.insert(row["type"].get<std::string>() + ":" + row["name"].get<std::string>());

    std::set<std::string> expected;
    const std::vector<std::string> synced = {
        "language_profiles", "corrections",        "correction_errors", "correction_suggestions",
        "vocabulary_gaps",   "exercise_materials", "exercise_progress", "exercise_reviews"};
    // Each synced table brings three triggers named after it. "corrections", for example, adds
    // table:corrections and trg_corrections_set_updated_at, trg_corrections_touch_updated_at and
    // trg_corrections_tombstone.
    for (const auto& t : synced) {
        expected.insert("table:" + t);
        expected.insert("trigger:trg_" + t + "_set_updated_at");
        expected.insert("trigger:trg_" + t + "_touch_updated_at");
        expected.insert("trigger:trg_" + t + "_tombstone");
    }
    // These tables do not have the three triggers. A table that starts to sync belongs in the list
    // above instead, or its triggers will show up as unexpected.
    for (const char* t :
         {"llm_requests", "sync_meta", "exercise_source_quarantine", "practice_attempts",
          "practice_attempt_commits", "practice_attempt_progress", "practice_progress_events",
          "correction_pattern_key_counts", "sync_tombstones", "correction_figures", "local_server_json_mode"})
        expected.insert(std::string("table:") + t);
    for (const char* i :
         {"idx_corrections_profile", "idx_corrections_created", "idx_correction_source_event",
          "idx_correction_errors_correction", "idx_correction_errors_category",
          "idx_correction_errors_pattern_key", "idx_correction_suggestions_correction",
          // local: the errors' own profile for the history's counts
          "idx_correction_errors_profile_category", "idx_correction_errors_profile_pattern_key",
          "idx_correction_errors_profile", "idx_llm_requests_created", "idx_llm_requests_model",
          "idx_llm_requests_profile_created", "idx_exercise_materials_profile",
          "idx_exercise_materials_source", "idx_exercise_progress_review", "idx_exercise_progress_state",
          "idx_exercise_source_quarantine_expiry", "idx_practice_attempts_owner_status",
          "idx_practice_attempts_session",
          // local: the progress figures read one profile's rows in time order
          "idx_correction_figures_profile_day", "idx_exercise_reviews_profile_created",
          "idx_exercise_progress_profile_state"})
        expected.insert(std::string("index:") + i);
    for (const char* v : {"correction_ingest", "exercise_material_ingest", "correction_figure_source"})
        expected.insert(std::string("view:") + v);
    for (const char* t : {"ingest_correction_event",
                          "trg_exercise_material_ingest",
                          "trg_practice_attempt_snapshot_immutable",
                          "trg_practice_attempt_commit_owner",
                          "trg_practice_attempt_capture_valid",
                          "trg_practice_attempt_commit_review",
                          "trg_practice_attempt_capture_immutable",
                          "trg_practice_attempt_capture_ack_owner",
                          "trg_practice_attempt_progress_owner",
                          "trg_practice_attempt_apply_progress",
                          "trg_practice_progress_event_owner",
                          "trg_practice_progress_event_apply",
                          "trg_correction_errors_fill_profile",
                          "trg_corrections_move_error_profiles",
                          "trg_correction_errors_count_insert",
                          "trg_correction_errors_count_delete",
                          "trg_correction_errors_count_update",
                          "trg_correction_figures_insert",
                          "trg_correction_figures_update",
                          "trg_correction_figures_add_error",
                          "trg_correction_figures_remove_error",
                          "trg_correction_figures_change_error"})
        expected.insert(std::string("trigger:") + t);
    EXPECT_EQ(actual, expected);

    // The partial unique index and the unique remote id of errors are part of the final shape.
    EXPECT_NE(db->selectOne("SELECT sql FROM sqlite_master WHERE name = 'idx_correction_source_event'")["sql"]
                  .get<std::string>()
                  .find("WHERE source_event_id IS NOT NULL"),
              std::string::npos);
    EXPECT_EQ(
        db->selectOne(
            "SELECT COUNT(*) AS n FROM pragma_index_list('correction_errors') WHERE \"unique\" = 1")["n"],
        1);
    // Rebuilt children point at the final parent again.
    for (const char* child : {"correction_errors", "correction_suggestions"}) {
        // When a parent table is replaced by a renamed copy, a child's foreign key can end up on
        // the temporary name. Reading the key back from the final schema shows where it really
        // points and that deletes still cascade.
        auto fks =
            db->select("SELECT \"table\" AS parent, on_delete FROM pragma_foreign_key_list($1)", {child});
        ASSERT_EQ(fks.size(), 1u) << child;
        EXPECT_EQ(fks[0]["parent"], "corrections");
        EXPECT_EQ(fks[0]["on_delete"], "CASCADE");
    }
    // SQLite keeps both settings per connection, not in the file, so this checks what opening the
    // database sets up. Without foreign_keys the cascades would do nothing; with
    // recursive_triggers on, a trigger that updates its own table could fire itself again.
    EXPECT_EQ(db->selectOne("PRAGMA foreign_keys")["foreign_keys"], 1);
    EXPECT_EQ(db->selectOne("PRAGMA recursive_triggers")["recursive_triggers"], 0);
}

// Rows an older build could have written at version k, so that every later migration runs on data.
void seedAt(Database& db, int k) {
    // The tag ends up in the level column, so a file seeded at version 7 holds a profile with
    // level "v7".
    const std::string tag = "v" + std::to_string(k);
    db.execute("INSERT INTO language_profiles (lang_code, level) VALUES ('en', $1)", {tag});
    // The file was just created and one connection writes to it, so the highest id is the row
    // inserted a moment ago. The other ids below are read back the same way.
    const auto profile = db.selectOne("SELECT MAX(id) AS id FROM language_profiles")["id"];
    // The confidence is given because the older schemas refuse NULL there;
    // RebuildsKeepIdsAndWidenConstraints shows version 16 still doing so.
    db.execute("INSERT INTO corrections (profile_id, original, corrected, perceived, confidence) "
               "VALUES ($1, 'I has', 'I have', 'I has', 0.9)",
               {profile});
    const auto correction = db.selectOne("SELECT MAX(id) AS id FROM corrections")["id"];
    db.execute("INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category, "
               "explanation) "
               "VALUES ($1, 'has', 'have', 'grammar', 'agreement')",
               {correction});
    // The braces are there on purpose: the upgrade test looks at whether they are gone afterwards,
    // which depends on whether the file still had to pass version 13.
    db.execute("INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, target_lang) "
               "VALUES ($1, '{word}', 'en', 'слово', 'en')",
               {profile});
    // The exercise tables are written only from version 3 on. The sentence pair really differs ("a
    // b" against "a c"), so the removal of no-op pairs in version 15 has no reason to drop this
    // material.
    if (k >= 3) {
        db.execute("INSERT INTO exercise_materials (profile_id, source_type, source_id, pattern, sentences) "
                   "VALUES ($1, 'correction_error', 1, 'p', '[{\"incorrect\":\"a b\",\"correct\":\"a c\"}]')",
                   {profile});
        const auto material = db.selectOne("SELECT MAX(id) AS id FROM exercise_materials")["id"];
        db.execute("INSERT INTO exercise_progress (profile_id, material_id) VALUES ($1, $2)",
                   {profile, material});
        // The placeholders are numbered, not positional: $2 takes the material and $1 the profile,
        // although the list passes the profile first.
        db.execute(
            "INSERT INTO exercise_reviews (material_id, profile_id, exercise_type, prompt, user_answer, "
            "correct_answer, response_time_ms) VALUES ($2, $1, 'fix', 'p', 'u', 'c', 100)",
            {profile, material});
    }
    if (k >= 4)
        db.execute("INSERT INTO correction_suggestions (correction_id, text) VALUES ($1, 'I have it')",
                   {correction});
}

// For each k from 0 to 25 the file is built twice, empty and with rows, then upgraded in one go:
// 52 upgrades in all. The rows matter because a migration that copies or repairs data can succeed
// on empty tables and still fail on filled ones.
TEST(Migrations, EveryOlderVersionUpgradesToTheFreshSchema) {
    test::ScratchDir dir;
    // The temporary database is closed at the end of this statement; just the rows describing its
    // schema are kept.
    const auto fresh = schemaOf(*Database::open(dir.file("fresh.db")));
    for (int k = 0; k < latestSchemaVersion(); ++k) {
        SCOPED_TRACE("from version " + std::to_string(k));
        for (bool withData : {false, true}) {
            // Each run has its own file, v7e.db for the empty and v7d.db for the seeded one, so no
            // upgrade starts from what another left behind.
            const std::string file = dir.file("v" + std::to_string(k) + (withData ? "d" : "e") + ".db");
            {
                // The block closes the old connection before the same file is opened again without
                // a version limit.
                auto old = openAt(file, k);
                EXPECT_EQ(old->schemaVersion(), k);
                // At version 0 no migration has run and there are no tables to fill, so both runs
                // for k = 0 start empty.
                if (withData && k >= 1)
                    seedAt(*old, k);
            }
            auto upgraded = Database::open(file);
            EXPECT_EQ(upgraded->schemaVersion(), latestSchemaVersion());
            EXPECT_EQ(schemaOf(*upgraded), fresh);
            EXPECT_EQ(upgraded->select("PRAGMA foreign_key_check").size(), 0u);
            if (withData && k >= 1) {
                // Ids survive the rebuilds and nothing written by the old build is lost.
                EXPECT_EQ(
                    upgraded->selectOne("SELECT COUNT(*) AS n FROM correction_errors e JOIN corrections c "
                                        "ON c.id = e.correction_id")["n"],
                    1);
                // Braces are stripped once, by version 13; later rows are cleaned by the writer.
                EXPECT_EQ(upgraded->selectOne("SELECT query_text FROM vocabulary_gaps")["query_text"],
                          k < 13 ? "word" : "{word}");
                // seedAt sets neither column, so the database has to supply both: version 6 for
                // rows written before it, the schema itself for rows written later.
                EXPECT_EQ(
                    upgraded->selectOne("SELECT COUNT(*) AS n FROM language_profiles "
                                        "WHERE sync_status = 'pending' AND updated_at IS NOT NULL")["n"],
                    1);
            }
        }
    }
}

// The tests here share one pattern: open the file at the version before a migration, write rows in
// an inner block, let the block close the connection, then open the same file at the later version
// and look at the rows. GoogleTest builds a new fixture for each test, so no test sees another's
// file.
class RepairTest : public ::testing::Test {
protected:
    // Repeated calls reach the same file through a new connection that the caller owns. A call
    // with a higher version than the file has is what runs the migrations under test.
    std::unique_ptr<Database> at(int version) { return Database::open(dir.file("lumetra.db"), version); }
    test::ScratchDir dir;
};

TEST_F(RepairTest, Version5DeletesTrailingPunctuationOnlyErrors) {
    {
        auto db = at(4);
        db->execute("INSERT INTO language_profiles (lang_code, level) VALUES ('en', 'B1')");
        db->execute("INSERT INTO corrections (profile_id, original, corrected, perceived, confidence) "
                    "VALUES (1, 'o', 'c', 'p', 1)");
        // The first two pairs differ just in letter case and a final "!" or ".", so they go.
        // "Hello…" stays because the ellipsis is not among the marks that are ignored. "Привет"
        // stays because the case is folded for ASCII letters alone, which leaves the two spellings
        // different. "go" and "went" are a real correction.
        for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{{"Hello!", "hello"},
                                                                                {"ok", "OK."},
                                                                                {"Hello…", "Hello"},
                                                                                {"Привет", "привет"},
                                                                                {"go", "went"}})
            db->execute(
                "INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category, "
                "explanation) VALUES (1, $1, $2, 'grammar', 'x')",
                {from, to});
    }
    auto db = at(5);
    std::vector<std::string> left;
    for (const auto& r : db->select("SELECT original_fragment FROM correction_errors ORDER BY id"))
        left.push_back(r["original_fragment"]);
    // Ordering by id gives insertion order, so the list shows exactly which rows survived.
    EXPECT_EQ(left, (std::vector<std::string>{"Hello…", "Привет", "go"}));
}

TEST_F(RepairTest, Version6MarksEverythingPendingAndBackfillsTimes) {
    {
        // The profile and the correction get old, fixed creation times, so a backfill that used
        // the current time instead would show. The error row is given no time.
        auto db = at(5);
        db->execute(
            "INSERT INTO language_profiles (lang_code, level, created_at) VALUES ('en', 'B1', '2020-01-01 "
            "00:00:00')");
        db->execute(
            "INSERT INTO corrections (profile_id, original, corrected, perceived, confidence, created_at) "
            "VALUES (1, 'o', 'c', 'p', 1, '2020-01-02 03:04:05')");
        db->execute(
            "INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category, "
            "explanation) VALUES (1, 'a', 'b', 'grammar', 'x')");
    }
    auto db = at(6);
    // SQLite writes this in the same year-first layout as the stored times, so comparing the
    // strings compares the times. The minute of slack is there because the migration ran shortly
    // before this query.
    const std::string before = db->selectOne("SELECT datetime('now', '-1 minute') AS t")["t"];
    EXPECT_EQ(db->selectOne("SELECT updated_at FROM corrections")["updated_at"], "2020-01-02 03:04:05");
    EXPECT_EQ(db->selectOne("SELECT updated_at FROM language_profiles")["updated_at"], "2020-01-01 00:00:00");
    // With no creation time written for the error, the test expects a recent time, not an exact
    // one.
    const std::string errorTime = db->selectOne("SELECT updated_at FROM correction_errors")["updated_at"];
    EXPECT_GT(errorTime, before);
    for (const char* t : {"language_profiles", "corrections", "correction_errors"})
        EXPECT_EQ(db->selectOne(std::string("SELECT sync_status FROM ") + t)["sync_status"], "pending") << t;
    // The request log is not synced and must not gain the column. selectOne gives null when no row
    // matches.
    EXPECT_TRUE(
        db->selectOne("SELECT 1 AS x FROM pragma_table_info('llm_requests') WHERE name = 'sync_status'")
            .is_null());
}

TEST_F(RepairTest, Versions8To13RepairTheirRows) {
    {
        auto db = at(7);
        // The first profile has a regional code, "en-GB", and must still be treated as English by
        // the repairs. In a fresh file the two rows get the ids 1 and 2.
        db->execute("INSERT INTO language_profiles (lang_code, level) VALUES ('en-GB', 'B1'), ('de', 'A2')");
        // Each round inserts one material, so material ids run in step with profile ids. That is
        // why $1 can stand for both in the statements below.
        for (int profile : {1, 2}) {
            // The second sentence has no "correct" key, which shows that "ru" is renamed in each
            // element and not just in complete pairs.
            db->execute(
                "INSERT INTO exercise_materials (profile_id, source_type, source_id, pattern, sentences) "
                "VALUES ($1, 'vocabulary_gap', 1, 'p', '[{\"correct\":\"x\",\"ru\":\"y\"},{\"ru\":\"z\"}]')",
                {profile});
            db->execute("INSERT INTO exercise_progress (profile_id, material_id) VALUES ($1, $1)", {profile});
            db->execute(
                "INSERT INTO exercise_reviews (material_id, profile_id, exercise_type, prompt, user_answer, "
                "correct_answer, response_time_ms) VALUES ($1, $1, 'fix', 'p', 'u', 'c', 1)",
                {profile});
        }
        db->execute(
            "INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, target_lang) "
            "VALUES (1, 'take {off}', 'en', 't', 'en'), (1, 'plain', 'en', 't', 'en')");
    }
    // Six migrations run in this one step, so the expectations describe their combined result, not
    // the state after each.
    auto db = at(13);
    EXPECT_EQ(
        db->selectOne("SELECT explanation_lang FROM language_profiles WHERE id = 2")["explanation_lang"],
        "de");
    // The English profile keeps its material, renamed textually; the German one loses it with its children.
    EXPECT_EQ(db->selectOne("SELECT sentences FROM exercise_materials WHERE profile_id = 1")["sentences"],
              R"([{"correct":"x","translation":"y"},{"translation":"z"}])");
    for (const char* t : {"exercise_materials", "exercise_progress", "exercise_reviews"})
        EXPECT_EQ(db->selectOne(std::string("SELECT COUNT(*) AS n FROM ") + t + " WHERE profile_id = 2")["n"],
                  0)
            << t;
    // The progress of the English profile has to outlive the deletion of the German rows.
    EXPECT_EQ(db->selectOne("SELECT COUNT(*) AS n FROM exercise_progress WHERE profile_id = 1")["n"], 1);
    std::vector<std::string> texts;
    for (const auto& r : db->select("SELECT query_text FROM vocabulary_gaps ORDER BY id"))
        texts.push_back(r["query_text"]);
    // The braces alone are removed, also in the middle of a text: "take {off}" becomes "take off",
    // and a text without braces stays as it was.
    EXPECT_EQ(texts, (std::vector<std::string>{"take off", "plain"}));
}

TEST_F(RepairTest, Version15DropsNoOpSentencePairs) {
    const std::string valid = R"({"incorrect":"I goed","correct":"I went","translation":"t"})";
    // The two sides become equal once runs of blanks are collapsed, the ends trimmed and the case
    // ignored: both read "hello world". The second no-op differs in case alone and has no
    // translation, so a missing translation must not protect a pair.
    const std::string noop1 = R"({"incorrect":"Hello  World\t","correct":" hello world","translation":"t"})";
    const std::string noop2 = R"({"incorrect":"Same","correct":"same"})";
    struct Case {
        std::string kind, sentences;
    };
    const std::vector<Case> cases = {
        {"sentence", "[" + noop1 + "," + valid + "," + noop2 + "]"}, // 1: trimmed to the valid element
        {"sentence", "[" + noop1 + "," + noop2 + "]"},               // 2: deleted
        {"sentence", R"([{"correct":"a","translation":"b"}])"},      // 3: unclassified, untouched
        {"card", "[" + noop2 + "]"},                                 // 4: cards are never considered
        {"sentence", "not json"},                                    // 5: counts as empty
    };
    {
        auto db = at(14);
        db->execute("INSERT INTO language_profiles (lang_code, level) VALUES ('en', 'B1')");
        // The ids follow the order of the cases, starting at 1. The rows start as "synced", so a
        // row the migration rewrites can be told from one it left alone.
        for (const auto& c : cases) {
            db->execute("INSERT INTO exercise_materials (profile_id, source_type, source_id, pattern, "
                        "sentences, kind, "
                        "sync_status) VALUES (1, 'correction_error', 1, 'p', $1, $2, 'synced')",
                        {c.sentences, c.kind});
            // Each material gets a progress row, so the deletion of case 2 can be checked for its
            // children too.
            db->execute("INSERT INTO exercise_progress (profile_id, material_id) "
                        "VALUES (1, (SELECT MAX(id) FROM exercise_materials))");
        }
    }
    auto db = at(15);
    auto rows = db->select("SELECT id, sentences, sync_status FROM exercise_materials ORDER BY id");
    // Five materials went in and the second is gone. The size is asserted first because the lines
    // below index into the result.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]["id"], 1);
    EXPECT_EQ(rows[0]["sentences"], "[" + valid + "]");
    // The trimmed material has new content, so it has to go back to "pending"; the untouched ones
    // keep "synced".
    EXPECT_EQ(rows[0]["sync_status"], "pending");
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // The id leads back to its case, since the deletion shifted the positions: rows[1] has id
        // 3 and is compared with cases[2].
        EXPECT_EQ(rows[i]["sentences"], cases[rows[i]["id"].get<std::size_t>() - 1].sentences);
        EXPECT_EQ(rows[i]["sync_status"], "synced");
    }
    EXPECT_EQ(db->selectOne("SELECT COUNT(*) AS n FROM exercise_progress WHERE material_id = 2")["n"], 0);
    // Temporary objects live as long as the connection, and this is the connection that ran the
    // migration, so a helper table it left behind would be listed here.
    EXPECT_TRUE(db->selectOne("SELECT name FROM sqlite_temp_master").is_null());
}

// A material gets a new progress row if it has no remote id and no progress yet. "uploaded" is the
// telling case: it is pending like "local", but its remote id keeps it out, so the sync status
// alone does not decide.
TEST_F(RepairTest, Version16CompletesLocalMaterialsOnly) {
    {
        auto db = at(15);
        db->execute("INSERT INTO language_profiles (lang_code, level) VALUES ('en', 'B1')");
        db->execute("INSERT INTO exercise_materials (profile_id, source_type, source_id, pattern, sentences, "
                    "sync_status, remote_id) VALUES "
                    "(1, 'vocabulary_gap', 1, 'local', '[]', 'pending', NULL), "
                    "(1, 'vocabulary_gap', 2, 'cloud', '[]', 'synced', 'r-2'), "
                    "(1, 'vocabulary_gap', 3, 'uploaded', '[]', 'pending', 'r-3'), "
                    "(1, 'vocabulary_gap', 4, 'complete', '[]', 'pending', NULL)");
        // The fourth material already has progress in another state. Overwriting it with "new"
        // would lose what the learner has done.
        db->execute(
            "INSERT INTO exercise_progress (profile_id, material_id, state) VALUES (1, 4, 'learning')");
    }
    auto db = at(16);
    auto rows = db->select("SELECT material_id, state FROM exercise_progress ORDER BY material_id");
    ASSERT_EQ(rows.size(), 2u);
    // Comparing whole rows checks the material and its state together. Materials 2 and 3 are
    // missing from the result because they must not receive a row.
    EXPECT_EQ(rows[0], (json{{"material_id", 1}, {"state", "new"}}));
    EXPECT_EQ(rows[1], (json{{"material_id", 4}, {"state", "learning"}}));
}

// Versions 17 to 21 run in one step over rows with known ids. The test then checks both sides of
// the new constraints: what must now be accepted and what must still be refused.
TEST_F(RepairTest, RebuildsKeepIdsAndWidenConstraints) {
    {
        auto db = at(16);
        db->execute("INSERT INTO language_profiles (lang_code, level) VALUES ('en', 'B1')");
        // The ids 7, 9 and 4 are not what a fresh table would hand out, so a rebuild that numbered
        // its rows anew would be noticed.
        db->execute(
            "INSERT INTO corrections (id, profile_id, original, corrected, perceived, confidence, remote_id, "
            "sync_status) VALUES (7, 1, 'o', 'c', 'p', 0.5, 'r7', 'synced')");
        db->execute(
            "INSERT INTO correction_errors (id, correction_id, original_fragment, fixed_fragment, category, "
            "explanation, remote_id, pattern_key) VALUES (9, 7, 'a', 'b', 'grammar', 'x', 'e9', 'k')");
        db->execute(
            "INSERT INTO correction_suggestions (id, correction_id, text, selected) VALUES (4, 7, 's', 1)");
        // failureOf returns the error text, or an empty string if the statement worked. The same
        // statement is repeated after the upgrade, where it has to succeed.
        EXPECT_NE(failureOf(*db, "UPDATE corrections SET confidence = NULL"), "");
    }
    auto db = at(21);
    // 0.5 has an exact binary form, so the confidence can be compared for equality after the copy.
    EXPECT_EQ(db->selectOne("SELECT id, remote_id, sync_status, confidence FROM corrections"),
              (json{{"id", 7}, {"remote_id", "r7"}, {"sync_status", "synced"}, {"confidence", 0.5}}));
    EXPECT_EQ(db->selectOne("SELECT id, correction_id, remote_id, pattern_key FROM correction_errors"),
              (json{{"id", 9}, {"correction_id", 7}, {"remote_id", "e9"}, {"pattern_key", "k"}}));
    EXPECT_EQ(db->selectOne("SELECT id, selected FROM correction_suggestions"),
              (json{{"id", 4}, {"selected", 1}}));
    EXPECT_EQ(failureOf(*db, "UPDATE corrections SET confidence = NULL"), "");
    EXPECT_EQ(failureOf(*db,
                        "INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, "
                        "category, explanation) VALUES (7, 'a.', 'a?', 'punctuation', 'x')"),
              "");
    // The remote id "e9" came through the rebuild with error 9, so a second row with it must be
    // refused.
    EXPECT_NE(failureOf(*db,
                        "INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, "
                        "category, explanation, remote_id) VALUES (7, 'a', 'b', 'grammar', 'x', 'e9')"),
              "");
    EXPECT_NE(
        failureOf(*db,
                  "INSERT INTO exercise_reviews (material_id, profile_id, exercise_type, prompt, "
                  "user_answer, correct_answer, response_time_ms) VALUES (1, 1, 'typo', 'p', 'u', 'c', 1)"),
        "");
    // Deleting the correction still cascades to the rebuilt children.
    db->execute("DELETE FROM corrections");
    // Two errors hung on correction 7 by now: the copied one and the punctuation error added
    // above. Both must go with it.
    EXPECT_EQ(db->selectOne("SELECT COUNT(*) AS n FROM correction_errors")["n"], 0);
    EXPECT_EQ(db->selectOne("SELECT COUNT(*) AS n FROM correction_suggestions")["n"], 0);
}

// A backfill is an ordinary write to the row, yet it must not look like an edit by the user: that
// would send every old error through sync again with a new time.
TEST_F(RepairTest, Version22GivesErrorsTheirProfileWithoutTouchingSyncFields) {
    {
        auto db = at(21);
        db->execute(
            "INSERT INTO language_profiles (id, lang_code, level) VALUES (1, 'en', 'B1'), (2, 'de', 'B1')");
        db->execute("INSERT INTO corrections (id, profile_id, original, corrected, perceived) VALUES "
                    "(1, 1, 'o', 'c', 'p'), (2, 2, 'o', 'c', 'p')");
        db->execute(
            "INSERT INTO correction_errors (id, correction_id, original_fragment, fixed_fragment, category, "
            "explanation) VALUES (1, 1, 'a', 'b', 'grammar', 'x'), (2, 2, 'a', 'b', 'meaning', 'x')");
        // A synced state and a time well in the past make an unwanted touch visible. The time is
        // set explicitly and has to stay as given.
        db->execute(
            "UPDATE correction_errors SET sync_status = 'synced', updated_at = '2024-01-01 00:00:00'");
    }
    auto db = at(22);
    // Each error takes the profile of its correction, 1 and 2 here, while the sync state and the
    // time stay as they were written.
    EXPECT_EQ(
        db->select("SELECT id, profile_id, sync_status, updated_at FROM correction_errors ORDER BY id"),
        (std::vector<Row>{
            {{"id", 1}, {"profile_id", 1}, {"sync_status", "synced"}, {"updated_at", "2024-01-01 00:00:00"}},
            {{"id", 2},
             {"profile_id", 2},
             {"sync_status", "synced"},
             {"updated_at", "2024-01-01 00:00:00"}}}));
    // Written later, by any path: filled from its correction; a real change still touches the row.
    db->execute(
        "INSERT INTO correction_errors (id, correction_id, original_fragment, fixed_fragment, category, "
        "explanation, updated_at) VALUES (3, 2, 'c', 'd', 'grammar', 'x', '2024-02-02 00:00:00')");
    // The insert names no profile, so the value 2 comes from correction 2. Filling it in must
    // leave the given time alone.
    EXPECT_EQ(db->selectOne("SELECT profile_id, updated_at FROM correction_errors WHERE id = 3"),
              (json{{"profile_id", 2}, {"updated_at", "2024-02-02 00:00:00"}}));
    db->execute("UPDATE correction_errors SET explanation = 'y' WHERE id = 1");
    // The new time depends on when the test runs, so it is enough that the old one is gone.
    EXPECT_NE(db->selectOne("SELECT updated_at FROM correction_errors WHERE id = 1")["updated_at"],
              "2024-01-01 00:00:00");
    // A correction moved to another profile takes its errors along.
    db->execute("UPDATE corrections SET profile_id = 1 WHERE id = 2");
    // Error 1 was in profile 1 from the start; errors 2 and 3 follow correction 2 into it, which
    // makes three.
    EXPECT_EQ(db->selectOne("SELECT COUNT(*) AS n FROM correction_errors WHERE profile_id = 1")["n"], 3);
}

TEST_F(RepairTest, Version23KeepsPatternKeyCountsEqualToTheErrorsThroughEveryWrite) {
    {
        auto db = at(22);
        db->execute(
            "INSERT INTO language_profiles (id, lang_code, level) VALUES (1, 'en', 'B1'), (2, 'de', 'B1')");
        db->execute("INSERT INTO corrections (id, profile_id, original, corrected, perceived) VALUES "
                    "(1, 1, 'o', 'c', 'p'), (2, 2, 'o', 'c', 'p'), (3, 1, 'o', 'c', 'p')");
        // Profile 1 has the key "k1" twice and profile 2 once. Error 4 has no key and must not be
        // counted until it gets one.
        db->execute("INSERT INTO correction_errors (id, correction_id, original_fragment, fixed_fragment, "
                    "category, explanation, pattern_key) VALUES (1, 1, 'a', 'b', 'grammar', 'x', 'k1'), "
                    "(2, 1, 'a', 'b', 'grammar', 'x', 'k1'), (3, 2, 'a', 'b', 'grammar', 'x', 'k1'), "
                    "(4, 3, 'a', 'b', 'grammar', 'x', NULL)");
    }
    auto db = at(23);
    // This reads the stored counts, while grouped works the same figures out from the errors. Both
    // sort the same way, so they can be compared directly after a write.
    const auto counted = [&] {
        return db->select("SELECT profile_id, pattern_key, n FROM correction_pattern_key_counts "
                          "ORDER BY profile_id, pattern_key");
    };
    const auto grouped = [&] {
        return db->select("SELECT profile_id, pattern_key, COUNT(*) AS n FROM correction_errors "
                          "WHERE pattern_key IS NOT NULL GROUP BY profile_id, pattern_key "
                          "ORDER BY profile_id, pattern_key");
    };
    // The counts are spelled out once, right after the upgrade, so that the migration's own
    // filling of the table is checked against fixed numbers.
    EXPECT_EQ(counted(), (std::vector<Row>{{{"profile_id", 1}, {"pattern_key", "k1"}, {"n", 2}},
                                           {{"profile_id", 2}, {"pattern_key", "k1"}, {"n", 1}}}));
    // The writes build on each other, so their order matters. Profile 1 first gains "k2" twice
    // (errors 5 and 4), then one "k1" turns into "k3". Moving correction 1 takes "k1" and "k3" to
    // profile 2, deleting error 3 lowers "k1" there to one, and deleting correction 1 removes the
    // rest. What remains is "k2" with a count of 2 in profile 1.
    const std::vector<std::pair<const char*, const char*>> writes = {
        {"an error written later",
         "INSERT INTO correction_errors (id, correction_id, original_fragment, fixed_fragment, category, "
         "explanation, pattern_key) VALUES (5, 3, 'a', 'b', 'grammar', 'x', 'k2')"},
        {"a missing key filled in", "UPDATE correction_errors SET pattern_key = 'k2' WHERE id = 4"},
        {"a key changed", "UPDATE correction_errors SET pattern_key = 'k3' WHERE id = 2"},
        {"a correction moved to another profile", "UPDATE corrections SET profile_id = 2 WHERE id = 1"},
        {"an error deleted", "DELETE FROM correction_errors WHERE id = 3"},
        {"a correction deleted with its errors", "DELETE FROM corrections WHERE id = 1"},
    };
    for (const auto& [why, sql] : writes) {
        db->execute(sql);
        // Checking after each write names the one that broke the counts; a check at the end could
        // miss two errors that cancel out.
        EXPECT_EQ(counted(), grouped()) << why;
    }
    // Keys that no longer occur leave no row behind.
    EXPECT_EQ(counted(), (std::vector<Row>{{{"profile_id", 1}, {"pattern_key", "k2"}, {"n", 2}}}));
}

TEST_F(RepairTest, Version25CountsTheWordsOfEveryCorrectionOldAndNew) {
    {
        auto db = at(24);
        db->execute("INSERT INTO language_profiles (id, lang_code, level) VALUES (1, 'en', 'B1')");
        // This row exists before the figures do, so the migration itself has to count it, while
        // the cases below are counted as they are inserted.
        db->execute("INSERT INTO corrections (id, profile_id, original, corrected, perceived) VALUES "
                    "(1, 1, 'I goes home', 'c', 'p')");
    }
    auto db = at(25);
    struct Case {
        const char* why;
        std::string original;
        int words;
    };
    // A word is what stands between blanks, where space, tab, line feed and carriage return all
    // separate. In the last case the dash stands alone and counts: "Well,", "I", "—", "think" and
    // "so." make five.
    const std::vector<Case> cases = {
        {"single spaces", "one two three", 3},
        {"runs of blanks count once", "one   two    three", 3},
        {"tabs and line breaks separate words", "one\ttwo\nthree\r\nfour", 4},
        {"blanks at both ends", "  padded text  ", 2},
        {"only blanks", " \t\n ", 0},
        {"empty", "", 0},
        {"non-Latin text", "Я пошёл домой", 3},
        {"punctuation stays with its word", "Well, I — think so.", 5},
    };
    // Id 1 is taken by the row from before the upgrade. The loop raises the id before using it, so
    // the first case is stored as 2.
    std::int64_t id = 1;
    for (const auto& c : cases) {
        ++id;
        db->execute("INSERT INTO corrections (id, profile_id, original, corrected, perceived) VALUES "
                    "($1, 1, $2, 'c', 'p')",
                    {id, c.original});
        // A text without words still has its row of figures, with 0 in it, as the two blank cases
        // show.
        EXPECT_EQ(
            db->selectOne("SELECT words FROM correction_figures WHERE correction_id = $1", {id})["words"],
            c.words)
            << c.why;
    }
    // The row stored before the upgrade is counted by the migration.
    EXPECT_EQ(db->selectOne("SELECT words FROM correction_figures WHERE correction_id = 1")["words"], 3);
    // An edited text is counted again; a deleted correction takes its figures along.
    db->execute("UPDATE corrections SET original = 'now four words here' WHERE id = 1");
    // The stored count has to follow the edit, from 3 to 4, without a step by the caller.
    EXPECT_EQ(db->selectOne("SELECT words FROM correction_figures WHERE correction_id = 1")["words"], 4);
    db->execute("DELETE FROM corrections WHERE id = 1");
    // With the correction deleted there is no row left to read, so the result is null rather than
    // 0.
    EXPECT_TRUE(db->selectOne("SELECT words FROM correction_figures WHERE correction_id = 1").is_null());
}

TEST_F(RepairTest, Version25KeepsEachCorrectionsMistakesPerCategoryAndItsProfileAndDay) {
    {
        auto db = at(24);
        db->execute(
            "INSERT INTO language_profiles (id, lang_code, level) VALUES (1, 'en', 'B1'), (2, 'de', 'B1')");
        // The time is in SQLite's own layout; the day in the figures is its date part.
        db->execute(
            "INSERT INTO corrections (id, profile_id, original, corrected, perceived, created_at) VALUES "
            "(1, 1, 'a b', 'c', 'p', '2026-03-01 10:00:00')");
        db->execute(
            "INSERT INTO correction_errors (id, correction_id, original_fragment, fixed_fragment, category, "
            "explanation) VALUES (1, 1, 'a', 'b', 'grammar', 'x'), (2, 1, 'a', 'b', 'meaning', 'x')");
    }
    auto db = at(25);
    // Each call reads the row afresh, so the same check serves for the state after the migration
    // and after the later writes.
    const auto figures = [&] {
        return db->selectOne("SELECT profile_id, day, grammar, word_choice, style, meaning, punctuation "
                             "FROM correction_figures WHERE correction_id = 1");
    };
    // Counted by the migration.
    EXPECT_EQ(figures(), (json{{"profile_id", 1},
                               {"day", "2026-03-01"},
                               {"grammar", 1},
                               {"word_choice", 0},
                               {"style", 0},
                               {"meaning", 1},
                               {"punctuation", 0}}));
    db->execute("INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category, "
                "explanation) VALUES (1, 'a', 'b', 'punctuation', 'x'), (1, 'a', 'b', 'grammar', 'x')");
    // The category is written "word-choice" but counted in the column word_choice. The change has
    // to lower one count and raise another: meaning falls to 0 and word_choice rises to 1.
    db->execute("UPDATE correction_errors SET category = 'word-choice' WHERE id = 2");
    // Grammar stood at two after the insert above, so removing one error leaves 1.
    db->execute("DELETE FROM correction_errors WHERE id = 1");
    // A correction moved to another profile, or stored again with another time, moves its figures.
    db->execute(
        "UPDATE corrections SET profile_id = 2, created_at = '2026-03-09T08:00:00.000Z' WHERE id = 1");
    // The new time uses the ISO layout with "T" and "Z", and the day must still come out as the
    // plain date. The counts move with the row to the other profile.
    EXPECT_EQ(figures(), (json{{"profile_id", 2},
                               {"day", "2026-03-09"},
                               {"grammar", 1},
                               {"word_choice", 1},
                               {"style", 0},
                               {"meaning", 0},
                               {"punctuation", 1}}));
}

// A migration that fails halfway must leave the file as it was before, at its old version, so that
// the upgrade can run again once the cause is gone.
TEST_F(RepairTest, FailingMigrationRollsBackAndStaysPending) {
    {
        auto db = at(18);
        db->execute("INSERT INTO language_profiles (lang_code, level) VALUES ('en', 'B1')");
        db->execute(
            "INSERT INTO corrections (profile_id, original, corrected, perceived) VALUES (1, 'o', 'c', 'p')");
        // Two errors sharing a remote id make the unique rebuild of version 19 fail.
        db->execute(
            "INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category, "
            "explanation, remote_id) VALUES (1, 'a', 'b', 'grammar', 'x', 'dup'), "
            "(1, 'c', 'd', 'grammar', 'x', 'dup')");
    }
    try {
        // The upgrade happens while opening, so the error comes from this call. Version 19 is the
        // first to run from 18, which is why the message has to name it beside SQLite's own text.
        at(21);
        FAIL() << "the open should fail";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("UNIQUE constraint failed"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("migration 19"), std::string::npos) << e.what();
    }
    {
        // Reopening at 18 asks for no migration, so what is seen here is what the rollback left in
        // the file.
        auto db = at(18);
        EXPECT_EQ(db->schemaVersion(), 18);
        // The view dropped at the start of version 19 is back, the half-built table is gone.
        EXPECT_FALSE(
            db->selectOne("SELECT name FROM sqlite_master WHERE name = 'correction_ingest'").is_null());
        EXPECT_TRUE(db->selectOne("SELECT name FROM sqlite_master WHERE name = 'correction_errors_v19_new'")
                        .is_null());
        // Both errors are still there, so the failed copy lost nothing. Giving one of them another
        // remote id removes the conflict.
        EXPECT_EQ(db->selectOne("SELECT COUNT(*) AS n FROM correction_errors")["n"], 2);
        db->execute("UPDATE correction_errors SET remote_id = 'other' WHERE id = 2");
    }
    // The version was not marked as applied when it failed, so opening again runs 19 and then the
    // two after it.
    EXPECT_EQ(at(21)->schemaVersion(), 21);
}

TEST_F(RepairTest, StoreKeepsAFailedOpenForTheProcess) {
    // 4096 bytes of "x" lack the header each SQLite file starts with, so the file cannot be read
    // as a database.
    test::writeFile(dir.file("broken.db"), std::string(4096, 'x'));
    Store store(dir.file("broken.db"));
    // Creating the store must succeed even with such a file; the error comes when the database is
    // asked for. The second call must throw as well, not hand out a database that was never
    // opened.
    EXPECT_THROW(store.db(), DbError);
    EXPECT_THROW(store.db(), DbError);
}

TEST_F(RepairTest, AFileFromANewerVersionIsRefusedAndLeftUntouched) {
    const std::string path = dir.file("newer.db");
    {
        // The file is a normal, current one. A log entry one above the latest version, 27 while
        // the latest is 26, is enough to make it look newer.
        auto db = Database::open(path);
        db->execute("INSERT INTO _lumetra_migrations (version, description) VALUES ($1, 'from the future')",
                    {latestSchemaVersion() + 1});
        // In WAL mode the new row may still sit in the side file. The checkpoint moves it into the
        // main file and empties the log, so the bytes read next contain it.
        db->execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    const std::string before = test::readFile(path);
    std::vector<std::string> logged;
    Store store(path);
    // The sink has to be in place before the first call to db(), which is where the file is opened
    // and the refusal logged. The vector is declared before the store, so it outlives the sink
    // that writes to it.
    store.setLogSink([&](LogLevel level, const std::string&, const std::string& message) {
        if (level == LogLevel::Error)
            logged.push_back(message);
    });
    try {
        store.db();
        FAIL() << "a newer file was opened";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("newer version"), std::string::npos) << e.what();
    }
    // One refusal gives exactly one error entry. The size is asserted first because the next line
    // reads the entry.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("newer version"), std::string::npos);
    EXPECT_THROW(store.db(), DbError) << "refused for the whole run";
    // The bytes are compared, not just the rows, so even a changed header would count as touching
    // the file. The check comes after both attempts.
    EXPECT_EQ(test::readFile(path), before);
    // A leftover WAL file would also be a trace of the refused open, although the main file is
    // unchanged.
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
}

} // namespace
} // namespace lumetra::store::testing
