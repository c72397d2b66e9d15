// The rules the schema enforces by itself: ingest views, updated_at triggers, the practice journal
// and the spaced-repetition update.
#include "store_fixture.hpp"

namespace lumetra::store::testing {
namespace {

using nlohmann::json;

// Checks rules that live in the database by writing raw SQL and reading back rows or the error
// text of a refused write. This statement turns one insert into a correction with its errors and
// suggestions. Practice is an ordered chain: an attempt starts pending, a commit grades it and
// writes the review, and a settlement adds a progress event that runs SM-2 on the progress row.
// Corrections and practice writes also compare an owner marker, so setOwner() changes which of
// them pass. The parameterised cases pin down the SM-2 arithmetic.
constexpr const char* kIngest =
    "INSERT INTO correction_ingest (profile_id, original, corrected, perceived, confidence, source_app, "
    "source_event_id, owner_marker, errors_json, suggestions_json) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, "
    "$9, $10)";

// Default event of ingest(), so two calls without an explicit id describe the same event and the
// second stores nothing. A test that needs another correction has to pass another id.
const std::string kEvent = "0b7f6a52-1c2d-4e3f-8a9b-0c1d2e3f4a5b";

// Builds an element that the ingest accepts if the category is a known one. Within one correction,
// each element needs a different remoteId.
json error(const std::string& category, const std::string& remoteId) {
    return {{"original", "has"},          {"fixed", "have"},   {"category", category},
            {"explanation", "agreement"}, {"patternKey", "k"}, {"remoteId", remoteId}};
}

class CorrectionIngest : public DbTest {
protected:
    // Both arrays travel as JSON text in a single row, and the database takes them apart.
    // Confidence is a json value so that a caller can pass null. A refused write leaves as a
    // DbError.
    void ingest(std::int64_t profile, const std::string& marker, const json& errors,
                const json& suggestions = json::array(), const json& confidence = 0.8,
                const std::string& event = kEvent) {
        db->execute(kIngest, {profile, "He has", "He have", "He has", confidence, "desktop-correction", event,
                              marker, errors.dump(), suggestions.dump()});
    }
    std::string ingestFailure(std::int64_t profile, const std::string& marker, const json& errors) {
        try {
            ingest(profile, marker, errors);
        } catch (const DbError& e) {
            return e.what();
        }
        return "";
    }
    json count(const std::string& table) { return scalar("SELECT COUNT(*) FROM " + table); }
};

TEST_F(CorrectionIngest, StoresOneCorrectionWithItsChildrenOnce) {
    const auto profile = addProfile();
    const json errors = {error("grammar", "e-1"), error("punctuation", "e-2")};
    const json suggestions = {{{"text", "He has it"}, {"remoteId", "s-1"}},
                              {{"text", "He had"}, {"remoteId", "s-2"}}};
    ingest(profile, "guest", errors, suggestions, nullptr);
    ingest(profile, "guest", errors, suggestions, nullptr); // the same event again: success, no change

    EXPECT_EQ(count("corrections"), 1);
    // The event id is stored twice, as source_event_id and as the remote_id of the correction,
    // while errors and suggestions keep the remote ids from the payload.
    EXPECT_EQ(db->selectOne("SELECT remote_id, source_event_id, confidence, sync_status FROM corrections"),
              (json{{"remote_id", kEvent},
                    {"source_event_id", kEvent},
                    {"confidence", nullptr},
                    {"sync_status", "pending"}}));
    auto rows = db->select("SELECT category, remote_id, pattern_key FROM correction_errors ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (json{{"category", "grammar"}, {"remote_id", "e-1"}, {"pattern_key", "k"}}));
    EXPECT_EQ(rows[1]["remote_id"], "e-2");
    rows = db->select("SELECT text, remote_id, selected FROM correction_suggestions ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (json{{"text", "He has it"}, {"remote_id", "s-1"}, {"selected", 0}}));
    EXPECT_EQ(rows[1]["text"], "He had");
}

TEST_F(CorrectionIngest, AnyBadElementStoresNothing) {
    const auto profile = addProfile();
    json missingFixed = error("grammar", "e-3");
    missingFixed.erase("fixed");
    // Each list starts with a valid element and fails on the second: an unknown category, a
    // missing fixed text, a repeated remoteId. Zero rows afterwards prove that neither the good
    // element nor the correction itself stays behind.
    const std::vector<json> bad = {
        {error("grammar", "e-1"), error("typo", "e-2")},
        {error("grammar", "e-1"), missingFixed},
        {error("grammar", "same"), error("meaning", "same")},
    };
    for (const auto& errors : bad) {
        EXPECT_NE(ingestFailure(profile, "guest", errors), "") << errors.dump();
        EXPECT_EQ(count("corrections"), 0);
        EXPECT_EQ(count("correction_errors"), 0);
        EXPECT_EQ(count("correction_suggestions"), 0);
    }
}

TEST_F(CorrectionIngest, AccountBoundary) {
    const auto profile = addProfile();
    const std::string rejected = "Correction write rejected by account boundary";
    EXPECT_EQ(ingestFailure(profile + 1, "guest", json::array()), rejected);
    setOwner("acct-1");
    EXPECT_EQ(ingestFailure(profile, "guest", json::array()), rejected);
    // The blocked: prefix stops even the marker of the account it names.
    setOwner("blocked:acct-1");
    EXPECT_EQ(ingestFailure(profile, "acct-1", json::array()), rejected);
    EXPECT_EQ(count("corrections"), 0);
    setOwner("acct-1");
    EXPECT_EQ(ingestFailure(profile, "acct-1", json::array()), "");
    // With sync_meta empty there is no owner to compare with, so even 'anyone' passes. The other
    // event id is needed because kEvent is already stored and a repeat would leave the count at
    // one.
    db->execute("DELETE FROM sync_meta");
    ingest(profile, "anyone", json::array(), json::array(), 0.5, "1b7f6a52-1c2d-4e3f-8a9b-0c1d2e3f4a5b");
    EXPECT_EQ(count("corrections"), 2);
}

TEST_F(DbTest, UpdatedAtTriggers) {
    const auto id = addProfile();
    db->execute("UPDATE language_profiles SET updated_at = '2000-01-01 00:00:00' WHERE id = $1", {id});
    EXPECT_EQ(scalar("SELECT updated_at FROM language_profiles"),
              "2000-01-01 00:00:00"); // explicit value kept
    db->execute("UPDATE language_profiles SET level = 'C1' WHERE id = $1", {id});
    const std::string touched = scalar("SELECT updated_at FROM language_profiles");
    EXPECT_GT(touched, "2000-01-01 00:00:00");
    // Both values have the form YYYY-MM-DD HH:MM:SS, which sorts as text in time order, so a
    // string comparison is enough. The minute of slack allows for a slow run.
    EXPECT_GE(touched, scalar("SELECT datetime('now', '-1 minute')").get<std::string>());
    db->execute("UPDATE language_profiles SET updated_at = NULL WHERE id = $1", {id});
    db->execute("UPDATE language_profiles SET level = 'C2' WHERE id = $1", {id});
    EXPECT_TRUE(scalar("SELECT updated_at FROM language_profiles").is_null()); // NULL is not touched
    // An insert that brings its own time (the sync) keeps it.
    db->execute(
        "INSERT INTO language_profiles (lang_code, level, updated_at) VALUES ('de', 'A1', '2001-01-01')");
    EXPECT_EQ(scalar("SELECT updated_at FROM language_profiles WHERE lang_code = 'de'"), "2001-01-01");
}

TEST_F(DbTest, MaterialIngestCreatesMaterialWithProgress) {
    const auto profile = addProfile();
    db->execute(
        "INSERT INTO exercise_material_ingest (profile_id, source_type, source_id, pattern, sentences, kind, "
        "remote_id) VALUES ($1, 'vocabulary_gap', 5, 'p', '[]', 'card', 'm-1')",
        {profile});
    auto material =
        db->select("SELECT id, sync_status, kind FROM exercise_materials WHERE remote_id = 'm-1'");
    ASSERT_EQ(material.size(), 1u);
    EXPECT_EQ(material[0]["sync_status"], "pending");
    auto progress =
        db->select("SELECT material_id, profile_id, state, easiness, interval, repetitions, next_review "
                   "FROM exercise_progress");
    ASSERT_EQ(progress.size(), 1u);
    // The material insert has to yield this row as well: an ungraded start with easiness 2.5, no
    // repetitions and no review date. The SM-2 case first_grade starts from the same values.
    EXPECT_EQ(progress[0], (json{{"material_id", material[0]["id"]},
                                 {"profile_id", profile},
                                 {"state", "new"},
                                 {"easiness", 2.5},
                                 {"interval", 0},
                                 {"repetitions", 0},
                                 {"next_review", nullptr}}));
    // A failing progress insert takes the material with it.
    EXPECT_NE(
        failureOf(
            "INSERT INTO exercise_material_ingest (profile_id, source_type, source_id, pattern, sentences, "
            "kind, remote_id) VALUES (999, 'vocabulary_gap', 5, 'p', '[]', 'card', 'm-2')"),
        "");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM exercise_materials"), 1);
}

// ---- Practice journal ------------------------------------------------------------------------

class Journal : public DbTest {
protected:
    // The base SetUp() runs before anything here touches the database. Afterwards there is one
    // material and one progress row, which is why these lookups and repetitions() need no WHERE
    // clause.
    void SetUp() override {
        DbTest::SetUp();
        profile = addProfile();
        db->execute(
            "INSERT INTO exercise_material_ingest (profile_id, source_type, source_id, pattern, sentences, "
            "kind, remote_id) VALUES ($1, 'correction_error', 1, 'p', '[]', 'sentence', 'm-1')",
            {profile});
        material = scalar("SELECT id FROM exercise_materials").get<std::int64_t>();
        progress = scalar("SELECT id FROM exercise_progress").get<std::int64_t>();
    }
    // Stores a pending attempt with a copy of the exercise as JSON. The commit later takes the
    // prompt and correct answer of the review from that copy, not from the material.
    void attempt(const std::string& id, const std::string& marker = "guest") {
        db->execute(
            "INSERT INTO practice_attempts (attempt_id, account_marker, profile_id, session_id, "
            "exercise_key, "
            "material_id, progress_id, exercise_type, source_type, source_id, source_snapshot, "
            "exercise_snapshot, material_pattern, material_sentences, user_answer, response_time_ms) VALUES "
            "($1, $2, $3, 's-1', 'k-1', $4, $5, 'fix', 'correction_error', 1, '{}', $6, 'p', '[]', 'my "
            "answer', "
            "1200)",
            {id, marker, profile, material, progress,
             json{{"type", "fix"}, {"prompt", "Fix it"}, {"correctAnswer", "Right"}}.dump()});
    }
    // Grades an attempt and returns the error text, or an empty string on success. original and
    // result are the two halves of a captured mistake and must be given together; both null means
    // no capture.
    std::string commit(const std::string& id, int isCorrect = 1, int grade = 5,
                       const json& original = nullptr, const json& result = nullptr) {
        return failureOf(
            "INSERT INTO practice_attempt_commits (attempt_id, is_correct, grade, capture_original, "
            "capture_result_json) VALUES ($1, $2, $3, $4, $5)",
            {id, isCorrect, grade, original, result});
    }
    // Settles a graded attempt and reports failure the same way. The insert adds a progress event
    // with the attempt id as its event_id, and that event updates the SM-2 values.
    std::string settle(const std::string& id, int grade = 5) {
        return failureOf("INSERT INTO practice_attempt_progress (attempt_id, grade) VALUES ($1, $2)",
                         {id, grade});
    }
    json status(const std::string& id) {
        return scalar("SELECT status FROM practice_attempts WHERE attempt_id = $1", {id});
    }
    // Works as a counter of SM-2 runs, since each passing grade adds one. A grade below 3 resets
    // it to zero.
    json repetitions() { return scalar("SELECT repetitions FROM exercise_progress"); }

    std::int64_t profile = 0, material = 0, progress = 0;
};

constexpr const char* kAttemptRejected = "Practice attempt write rejected by account boundary";
constexpr const char* kProgressRejected = "Practice progress write rejected by account boundary";
constexpr const char* kCaptureInvalid = "Practice mistake capture payload is invalid";

TEST_F(Journal, CommitWritesTheReviewOnceAndSettlementAppliesOnce) {
    attempt("a-1");
    EXPECT_EQ(settle("a-1"), kProgressRejected); // not graded yet
    EXPECT_EQ(commit("a-1"), "");
    EXPECT_EQ(status("a-1"), "graded");
    EXPECT_EQ(
        db->selectOne("SELECT material_id, exercise_type, prompt, user_answer, correct_answer, is_correct, "
                      "response_time_ms FROM exercise_reviews"),
        (json{{"material_id", material},
              {"exercise_type", "fix"},
              {"prompt", "Fix it"},
              {"user_answer", "my answer"},
              {"correct_answer", "Right"},
              {"is_correct", 1},
              {"response_time_ms", 1200}}));
    // The attempt has left pending, so a second commit is refused before it can write another
    // review.
    EXPECT_EQ(commit("a-1"), kAttemptRejected); // already graded
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM exercise_reviews"), 1);

    EXPECT_EQ(settle("a-1", 5), "");
    EXPECT_EQ(status("a-1"), "settled");
    EXPECT_EQ(
        db->selectOne("SELECT event_id, account_marker, progress_id, grade FROM practice_progress_events"),
        (json{{"event_id", "a-1"}, {"account_marker", "guest"}, {"progress_id", progress}, {"grade", 5}}));
    EXPECT_NE(settle("a-1", 5), "");
    EXPECT_EQ(repetitions(), 1); // SM-2 ran once
    EXPECT_EQ(commit("missing"), kAttemptRejected);
}

TEST_F(Journal, DirectProgressEventsAreIdempotentAndGuarded) {
    // OR IGNORE turns a known event_id into a silent no-op, so an event can be sent again without
    // a second SM-2 run. A plain insert with the same id fails instead.
    const std::string insert =
        "INSERT OR IGNORE INTO practice_progress_events (event_id, account_marker, progress_id, "
        "grade) VALUES ($1, $2, $3, 4)";
    EXPECT_EQ(failureOf(insert, {"ev-1", "guest", progress}), "");
    EXPECT_EQ(failureOf(insert, {"ev-1", "guest", progress}), "");
    EXPECT_EQ(repetitions(), 1);
    EXPECT_NE(
        failureOf(
            "INSERT INTO practice_progress_events (event_id, account_marker, progress_id, grade) VALUES "
            "('ev-1', 'guest', $1, 4)",
            {progress}),
        "");
    // OR IGNORE does not hide the guard: an unknown progress row or a marker other than the
    // owner's still raises the error.
    EXPECT_EQ(failureOf(insert, {"ev-2", "guest", progress + 10}), kProgressRejected);
    setOwner("acct-1");
    EXPECT_EQ(failureOf(insert, {"ev-3", "guest", progress}), kProgressRejected);
    EXPECT_EQ(failureOf(insert, {"ev-4", "acct-1", progress}), "");
    EXPECT_EQ(repetitions(), 2);
}

TEST_F(Journal, OwnerConditionOnCommitAndSettlement) {
    // Both attempts are stored before an owner is set. The owner is compared again at commit and
    // at settlement, so an attempt that was accepted earlier can still be refused there.
    attempt("a-1", "guest");
    attempt("a-2", "acct-1");
    setOwner("acct-1");
    EXPECT_EQ(commit("a-1"), kAttemptRejected);
    EXPECT_EQ(commit("a-2"), "");
    setOwner("blocked:acct-1");
    EXPECT_EQ(settle("a-2"), kProgressRejected);
    setOwner("acct-1");
    EXPECT_EQ(settle("a-2"), "");
    EXPECT_EQ(status("a-1"), "pending");
}

TEST_F(Journal, SettlementNeedsTheMatchingProgressRow) {
    // attempt() would pair material and progress correctly, so this row is written by hand. It
    // names material + 1, the id the next insert creates, together with the progress row of the
    // first material.
    db->execute(
        "INSERT INTO practice_attempts (attempt_id, account_marker, profile_id, session_id, exercise_key, "
        "material_id, progress_id, exercise_type, source_type, source_id, source_snapshot, "
        "exercise_snapshot, "
        "material_pattern, material_sentences, user_answer, response_time_ms) VALUES ('a-x', 'guest', $1, "
        "'s', "
        "'k', $2, $3, 'fix', 'correction_error', 1, '{}', '{\"prompt\":\"p\",\"correctAnswer\":\"c\"}', 'p', "
        "'[]', 'u', 5)",
        {profile, material + 1, progress});
    db->execute("INSERT INTO exercise_materials (profile_id, source_type, source_id, pattern, sentences) "
                "VALUES ($1, 'vocabulary_gap', 2, 'p', '[]')",
                {profile});
    EXPECT_EQ(commit("a-x"), "");
    EXPECT_EQ(settle("a-x"), kProgressRejected); // progress belongs to another material
}

TEST_F(Journal, CapturePayloadValidity) {
    struct Case {
        int isCorrect;
        json original, result;
        bool accepted;
    };
    const std::string result = R"({"corrected":"I went","errors":[]})";
    // Accepted are a wrong answer with both capture parts, and a right or wrong answer with
    // neither. Refused are a capture on a right answer, one part without the other, an original of
    // blanks and a result that is not JSON.
    const std::vector<Case> cases = {
        {0, "I goed", result, true},  {0, nullptr, nullptr, true},       {1, nullptr, nullptr, true},
        {1, "I goed", result, false}, {0, "I goed", nullptr, false},     {0, nullptr, result, false},
        {0, "   ", result, false},    {0, "I goed", "{not json", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "c-" + std::to_string(n++);
        attempt(id);
        EXPECT_EQ(commit(id, c.isCorrect, c.isCorrect ? 5 : 0, c.original, c.result),
                  c.accepted ? "" : kCaptureInvalid)
            << id;
        EXPECT_EQ(status(id), c.accepted ? "graded" : "pending") << id;
    }
}

TEST_F(Journal, SnapshotAndCaptureAreFrozen) {
    attempt("a-1");
    // Setting a column to its own value is already refused, so the rule depends on naming the
    // column and not on a changed value.
    for (const char* column : {"user_answer", "exercise_snapshot", "created_at", "profile_id"})
        EXPECT_EQ(failureOf(std::string("UPDATE practice_attempts SET ") + column + " = " + column),
                  "Practice attempt snapshot is immutable")
            << column;
    EXPECT_EQ(
        failureOf("UPDATE practice_attempts SET failure_code = 'timeout', retry_count = retry_count + 1, "
                  "updated_at = 'x'"),
        "");

    EXPECT_EQ(commit("a-1", 0, 0, "I goed", "{}"), "");
    EXPECT_EQ(failureOf("UPDATE practice_attempt_commits SET capture_original = 'other'"),
              "Practice mistake capture intent is immutable");
    EXPECT_EQ(failureOf("UPDATE practice_attempt_commits SET capture_result_json = NULL"),
              "Practice mistake capture intent is immutable");
    // Unlike the attempt snapshot, the capture is compared by value, so an update that changes
    // nothing passes.
    EXPECT_EQ(failureOf("UPDATE practice_attempt_commits SET capture_original = capture_original"), "");
}

TEST_F(Journal, CaptureAcknowledgement) {
    const std::string ack = "Practice mistake capture acknowledgement rejected by account boundary";
    const std::string attemptId = "2b7f6a52-1c2d-4e3f-8a9b-0c1d2e3f4a5b";
    attempt(attemptId);
    EXPECT_EQ(commit(attemptId, 0, 0, "I goed", "{}"), "");
    const std::string update = "UPDATE practice_attempt_commits SET capture_correction_id = $1";
    // This correction carries the attempt id as its event but comes from desktop-correction, so it
    // cannot acknowledge the capture. Its id is read before the second insert, while it is the
    // only row.
    db->execute(kIngest, {profile, "I goed", "I went", "", nullptr, "desktop-correction", attemptId, "guest",
                          "[]", "[]"});
    const auto wrongSource = scalar("SELECT id FROM corrections").get<std::int64_t>();
    EXPECT_EQ(failureOf(update, {wrongSource}), ack);
    EXPECT_EQ(failureOf(update, {999}), ack);
    // The same event id with another source_app makes a second correction, so the event id alone
    // does not mark a repeat.
    db->execute(kIngest,
                {profile, "I goed", "I went", "", nullptr, "practice-judge", attemptId, "guest", "[]", "[]"});
    const auto stored =
        scalar("SELECT id FROM corrections WHERE source_app = 'practice-judge'").get<std::int64_t>();
    setOwner("acct-1");
    EXPECT_EQ(failureOf(update, {stored}), ack);
    db->execute("DELETE FROM sync_meta");
    EXPECT_EQ(failureOf(update, {stored}), "");
    EXPECT_EQ(failureOf(update, {stored}), ""); // unchanged value: nothing to acknowledge
    // After the acknowledgement the link cannot be cleared, and pointing it at the other
    // correction fails as before.
    EXPECT_EQ(failureOf(update, {wrongSource}), ack);
    EXPECT_EQ(failureOf(update, {nullptr}), ack);
}

// ---- SM-2 ------------------------------------------------------------------------------------

struct Sm2Case {
    // Becomes the last part of the test name, so it must be unique and use only letters, digits
    // and underscores.
    const char* name;
    std::string state;
    double easiness;
    int interval, repetitions, grade;
    std::string wantState;
    double wantEasiness;
    int wantInterval, wantRepetitions;
};

class Sm2 : public Journal, public ::testing::WithParamInterface<Sm2Case> {};

TEST_P(Sm2, OneGrade) {
    const auto& c = GetParam();
    // The row is set to synced so that the pending checked below can only come from the review.
    db->execute("UPDATE exercise_progress SET state = $1, easiness = $2, interval = $3, repetitions = $4, "
                "sync_status = 'synced'",
                {c.state, c.easiness, c.interval, c.repetitions});
    db->execute("INSERT INTO practice_progress_events (event_id, account_marker, progress_id, grade) "
                "VALUES ('e', 'guest', $1, $2)",
                {progress, c.grade});
    // julianday() returns days as floating point, so the difference is turned into seconds and
    // rounded before the exact comparison. recent accepts a last_review less than 60 seconds from
    // now.
    auto row = db->selectOne("SELECT state, easiness, interval, repetitions, sync_status, "
                             "round((julianday(next_review) - julianday(last_review)) * 86400) AS gap, "
                             "abs(julianday(last_review) - julianday('now')) * 86400 < 60 AS recent "
                             "FROM exercise_progress");
    // The new interval picks the state: under 7 days is learning, 7 to 30 is reviewing, above 30
    // is mature. A suspended row keeps its state on a pass and on a lapse.
    EXPECT_EQ(row["state"], c.wantState);
    // SM-2 adds 0.1 - (5 - grade) * (0.08 + (5 - grade) * 0.02), with a floor of 1.3. Grade 5 adds
    // 0.1, grade 4 changes nothing, and grade 2 takes 0.32, so 2.0 becomes 1.68.
    EXPECT_NEAR(row["easiness"].get<double>(), c.wantEasiness, 1e-9);
    // Passing grades give 1 day, then 6, then the old interval times the old easiness, rounded. A
    // grade below 3 sets the interval to 1 and the repetitions to 0.
    EXPECT_EQ(row["interval"], c.wantInterval);
    EXPECT_EQ(row["repetitions"], c.wantRepetitions);
    EXPECT_EQ(row["sync_status"], "pending");
    EXPECT_EQ(row["gap"].get<double>(), c.wantInterval * 86400.0);
    EXPECT_EQ(row["recent"], 1);
}

INSTANTIATE_TEST_SUITE_P(
    Grades, Sm2,
    ::testing::Values(
        Sm2Case{"grade4_uses_old_interval", "learning", 2.5, 6, 2, 4, "reviewing", 2.5, 15, 3},
        Sm2Case{"grade5_interval_from_old_easiness", "learning", 2.5, 6, 2, 5, "reviewing", 2.6, 15, 3},
        Sm2Case{"first_grade", "new", 2.5, 0, 0, 5, "learning", 2.6, 1, 1},
        Sm2Case{"second_grade", "learning", 2.6, 1, 1, 5, "learning", 2.7, 6, 2},
        Sm2Case{"third_grade", "learning", 2.7, 6, 2, 5, "reviewing", 2.8, 16, 3},
        Sm2Case{"lapse_on_mature", "mature", 2.0, 40, 5, 2, "learning", 1.68, 1, 0},
        Sm2Case{"easiness_floor", "mature", 1.3, 40, 5, 0, "learning", 1.3, 1, 0},
        Sm2Case{"round_half_up_reaches_reviewing", "learning", 1.3, 5, 2, 3, "reviewing", 1.3, 7, 3},
        Sm2Case{"under_seven_days_is_learning", "reviewing", 1.3, 4, 3, 5, "learning", 1.4, 5, 4},
        Sm2Case{"thirty_days_is_reviewing", "reviewing", 2.5, 12, 3, 4, "reviewing", 2.5, 30, 4},
        Sm2Case{"over_thirty_days_is_mature", "reviewing", 2.5, 13, 3, 4, "mature", 2.5, 33, 4},
        Sm2Case{"suspended_keeps_state", "suspended", 2.5, 6, 2, 5, "suspended", 2.6, 15, 3},
        Sm2Case{"suspended_lapse", "suspended", 2.5, 6, 2, 0, "suspended", 1.7, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Journal, Sm2SequenceFromNewToMatureAndBack) {
    const std::string insert =
        "INSERT INTO practice_progress_events (event_id, account_marker, progress_id, grade) "
        "VALUES ($1, 'guest', $2, $3)";
    struct Step {
        int grade;
        std::string state;
        int interval, repetitions;
    };
    // The steps share one row, so each result feeds the next. 6 * 2.7 is 16.2 and gives 16; 16 *
    // 2.8 is 44.8 and gives 45, past the 30-day limit.
    const std::vector<Step> steps = {{5, "learning", 1, 1},
                                     {5, "learning", 6, 2},
                                     {5, "reviewing", 16, 3},
                                     {5, "mature", 45, 4},
                                     {0, "learning", 1, 0}};
    int n = 0;
    for (const auto& s : steps) {
        db->execute(insert, {"seq-" + std::to_string(n++), progress, s.grade});
        auto row = db->selectOne("SELECT state, interval, repetitions FROM exercise_progress");
        EXPECT_EQ(row, (json{{"state", s.state}, {"interval", s.interval}, {"repetitions", s.repetitions}}))
            << n;
    }
    // 2.5 → 2.6 → 2.7 → 2.8 → 2.9, then grade 0 subtracts 0.8.
    EXPECT_NEAR(scalar("SELECT easiness FROM exercise_progress").get<double>(), 2.1, 1e-9);
}

} // namespace
} // namespace lumetra::store::testing
