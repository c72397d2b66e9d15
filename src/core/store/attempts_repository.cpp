/*
 * Holds the SQL that takes an answer from a pending attempt through its commit to settled
 * progress. Writes put their preconditions into the statement itself and report through the
 * affected row count, so a refused write comes back as false and not as an error. A commit needs a
 * pending attempt and progress needs a graded one, so the calls must follow that order. Captured
 * mistakes run alongside: they are listed until setCaptureCorrection links them. Placeholder
 * numbers, the argument of ownerCondition included, must match positions in the parameter list.
 */
#include "core/store/attempts_repository.hpp"

#include <initializer_list>
#include <string_view>

namespace lumetra::store {

using nlohmann::json;

namespace {

// The source of material `m` as the database sees it now; null when the source is gone.
constexpr const char* kSourceSnapshot =
    "(CASE m.source_type "
    "WHEN 'correction_error' THEN (SELECT json_object('original', c.original, 'corrected', c.corrected, "
    "'errorOriginal', e.original_fragment, 'errorFixed', e.fixed_fragment, 'category', e.category, "
    "'explanation', e.explanation) FROM correction_errors e JOIN corrections c ON c.id = e.correction_id "
    "WHERE e.id = m.source_id AND c.profile_id = m.profile_id) "
    "WHEN 'vocabulary_gap' THEN (SELECT json_object('query', g.query_text, 'translation', g.translation, "
    "'context', g.context, 'targetLang', g.target_lang) FROM vocabulary_gaps g "
    "WHERE g.id = m.source_id AND g.profile_id = m.profile_id) END)";

// An attempt with its material as it is now.
const std::string kCurrentMaterial =
    std::string("SELECT a.*, m.pattern AS cur_pattern, m.sentences AS cur_sentences, ")
        .append(kSourceSnapshot)
        .append(" AS cur_snapshot, p.id AS cur_progress FROM practice_attempts a "
                "LEFT JOIN exercise_materials m ON m.id = a.material_id "
                "AND m.profile_id = a.profile_id "
                "LEFT JOIN exercise_progress p ON p.material_id = m.id ");

// Statement text from fixed pieces (built by appending: GCC 12 misreports chained operator+ here).
std::string sql(std::initializer_list<std::string_view> parts) {
    // The parts may view temporaries such as the text from ownerCondition; these live until the
    // caller's full expression ends, and the returned string owns its own copy.
    std::string out;
    for (auto part : parts)
        out.append(part);
    return out;
}

// An absent value binds as SQL NULL, while an empty string stays a text. unacknowledgedCaptures
// depends on the difference, since it picks rows whose capture_original is not NULL.
json orNull(const std::optional<std::string>& value) {
    return value ? json(*value) : json();
}

} // namespace

Row materialSnapshot(Store& store, std::int64_t profileId, std::int64_t materialId, const WriteToken& token) {
    // The snapshot fragment refers to the material by the alias m, so any query that embeds it
    // must use that alias. Its CASE has no ELSE, so a source type other than the two it names
    // yields null.
    return store.db().selectOne(
        sql({"SELECT m.pattern, m.sentences, m.source_type, m.source_id, ", kSourceSnapshot,
             " AS snapshot FROM exercise_materials m WHERE m.id = $1 AND m.profile_id = $2 AND ",
             ownerCondition(3)}),
        {materialId, profileId, ownerMarker(token)});
}

// The row is selected from the live material instead of being inserted from plain values, so one
// changed fact leaves nothing to insert. Pattern and sentences are compared with the material as
// well as stored: if a material was edited after the exercise was shown, $12 or $13 no longer
// matches and no attempt is written. The snapshot fragment appears twice, once as the stored value
// and once as the test that the source still exists.
bool insertAttempt(Store& store, const AttemptEntry& a, const WriteToken& token) {
    const auto inserted = store.db().execute(
        sql({"INSERT INTO practice_attempts (attempt_id, account_marker, profile_id, session_id, "
             "exercise_key, material_id, progress_id, exercise_type, source_type, source_id, "
             "source_snapshot, exercise_snapshot, material_pattern, material_sentences, user_answer, "
             "response_time_ms) "
             "SELECT $1, $2, $3, $4, $5, m.id, p.id, $8, m.source_type, m.source_id, ",
             kSourceSnapshot,
             ", $11, $12, $13, $14, $15 FROM exercise_materials m "
             "JOIN exercise_progress p ON p.material_id = m.id AND p.id = $7 AND p.profile_id = $3 "
             "WHERE m.id = $6 AND m.profile_id = $3 AND m.source_type = $9 AND m.source_id = $10 "
             "AND m.pattern = $12 AND m.sentences = $13 AND ",
             kSourceSnapshot,
             " IS NOT NULL AND EXISTS (SELECT 1 FROM language_profiles WHERE id = $3) "
             "AND NOT EXISTS (SELECT 1 FROM practice_attempts WHERE attempt_id = $1) AND ",
             ownerCondition(2)}),
        {a.attemptId, ownerMarker(token), a.profileId, a.sessionId, a.exerciseKey, a.materialId, a.progressId,
         a.exerciseType, a.sourceType, a.sourceId, a.exerciseSnapshot, a.materialPattern, a.materialSentences,
         a.userAnswer, a.responseTimeMs});
    // False does not say why: a repeated attempt id and a changed material look alike.
    // attemptStatus can tell them apart, as it finds a status for an attempt this owner has
    // already journaled.
    return inserted.rowsAffected == 1;
}

// The left joins keep the attempt when its material or progress row is gone; the cur_ columns are
// then null. cur_progress is the id found now and can differ from the progress_id stored with the
// attempt, so compare the two before relying on either.
Row pendingAttemptWithMaterial(Store& store, const std::string& attemptId, const WriteToken& token) {
    return store.db().selectOne(
        sql({kCurrentMaterial, "WHERE a.attempt_id = $1 AND a.account_marker = $2 AND a.status = 'pending'"}),
        {attemptId, ownerMarker(token)});
}

// The attempt id breaks ties between equal creation times, which keeps the order stable from one
// call to the next.
std::vector<Row> pendingAttemptsWithMaterial(Store& store, std::int64_t profileId, const WriteToken& token) {
    return store.db().select(
        sql({kCurrentMaterial,
             "WHERE a.profile_id = $1 AND a.account_marker = $2 AND a.status = 'pending' AND ",
             ownerCondition(2), " ORDER BY a.created_at, a.attempt_id"}),
        {profileId, ownerMarker(token)});
}

// The status stays pending, so the attempt can be checked again. The database does the increment,
// taking a retry_count of 2 to 3, and the new failure code replaces the previous one.
bool recordAttemptFailure(Store& store, const std::string& attemptId, const std::string& failureCode,
                          const WriteToken& token) {
    const auto updated =
        store.db().execute("UPDATE practice_attempts SET failure_code = $2, retry_count = retry_count + 1, "
                           "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                           "WHERE attempt_id = $1 AND account_marker = $3 AND status = 'pending' AND " +
                               ownerCondition(3),
                           {attemptId, failureCode, ownerMarker(token)});
    return updated.rowsAffected > 0;
}

// Abandoning closes the attempt to the other writes that ask for a pending one: a later commit,
// failure count or second abandon matches no row and returns false.
bool abandonPendingAttempt(Store& store, const std::string& attemptId, const WriteToken& token) {
    const auto updated =
        store.db().execute("UPDATE practice_attempts SET status = 'abandoned', updated_at = "
                           "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                           "WHERE attempt_id = $1 AND account_marker = $2 AND status = 'pending' AND " +
                               ownerCondition(2),
                           {attemptId, ownerMarker(token)});
    return updated.rowsAffected > 0;
}

bool insertAttemptCommit(Store& store, const std::string& attemptId, bool isCorrect, int grade,
                         const std::optional<std::string>& captureOriginal,
                         const std::optional<std::string>& captureResultJson, const WriteToken& token) {
    // A SELECT of bare parameters yields one row when the WHERE holds and none otherwise, which
    // makes the insert conditional on the attempt being pending under this owner.
    const auto inserted = store.db().execute(
        "INSERT INTO practice_attempt_commits (attempt_id, is_correct, grade, capture_original, "
        "capture_result_json) SELECT $1, $2, $3, $4, $5 WHERE EXISTS (SELECT 1 FROM practice_attempts "
        "WHERE attempt_id = $1 AND account_marker = $6 AND status = 'pending') AND " +
            ownerCondition(6),
        {attemptId, isCorrect ? 1 : 0, grade, orNull(captureOriginal), orNull(captureResultJson),
         ownerMarker(token)});
    return inserted.rowsAffected == 1;
}

// The left join separates two cases: no attempt gives a null row, while an attempt without a
// commit gives its status with null capture columns. The status is not filtered, so this also
// answers after grading.
Row attemptCommit(Store& store, const std::string& attemptId, const WriteToken& token) {
    return store.db().selectOne(
        "SELECT a.status, c.capture_original, c.capture_result_json FROM practice_attempts a "
        "LEFT JOIN practice_attempt_commits c ON c.attempt_id = a.attempt_id "
        "WHERE a.attempt_id = $1 AND a.account_marker = $2",
        {attemptId, ownerMarker(token)});
}

// The grade comes from the stored commit, not from the caller, so a retry applies the same one.
// The progress row must still belong to the attempt's material and profile; if it was deleted or
// now belongs to another material, the join is empty and the result is false.
bool insertAttemptProgress(Store& store, const std::string& attemptId, const WriteToken& token) {
    const auto inserted = store.db().execute(
        "INSERT INTO practice_attempt_progress (attempt_id, grade) SELECT a.attempt_id, c.grade "
        "FROM practice_attempts a JOIN practice_attempt_commits c ON c.attempt_id = a.attempt_id "
        "JOIN exercise_progress p ON p.id = a.progress_id AND p.material_id = a.material_id "
        "AND p.profile_id = a.profile_id "
        "WHERE a.attempt_id = $1 AND a.account_marker = $2 AND a.status = 'graded' AND " +
            ownerCondition(2),
        {attemptId, ownerMarker(token)});
    return inserted.rowsAffected == 1;
}

std::optional<std::string> attemptStatus(Store& store, const std::string& attemptId,
                                         const WriteToken& token) {
    const json row = store.db().selectOne(
        "SELECT status FROM practice_attempts WHERE attempt_id = $1 AND account_marker = $2",
        {attemptId, ownerMarker(token)});
    // An attempt of another owner looks the same as one that does not exist.
    if (row.is_null() || !row["status"].is_string())
        return std::nullopt;
    return row["status"].get<std::string>();
}

// These are the candidates for insertAttemptProgress. The inner join leaves out an attempt that
// has no commit, so a row returned here has a commit to take its grade from.
std::vector<Row> gradedAttempts(Store& store, std::int64_t profileId, const WriteToken& token) {
    return store.db().select(
        "SELECT a.attempt_id, c.grade FROM practice_attempts a JOIN practice_attempt_commits c "
        "ON c.attempt_id = a.attempt_id WHERE a.profile_id = $1 AND a.account_marker = $2 "
        "AND a.status = 'graded' AND " +
            ownerCondition(2) + " ORDER BY a.created_at, a.attempt_id",
        {profileId, ownerMarker(token)});
}

// The attempt's status plays no part here: a captured mistake stays listed, even after its grade
// is settled, until it has a correction id.
std::vector<Row> unacknowledgedCaptures(Store& store, std::int64_t profileId, const WriteToken& token) {
    return store.db().select(
        "SELECT a.attempt_id, c.capture_original, c.capture_result_json FROM practice_attempts a "
        "JOIN practice_attempt_commits c ON c.attempt_id = a.attempt_id WHERE a.profile_id = $1 "
        "AND a.account_marker = $2 AND c.capture_original IS NOT NULL "
        "AND c.capture_correction_id IS NULL AND " +
            ownerCondition(2) + " ORDER BY a.created_at, a.attempt_id",
        {profileId, ownerMarker(token)});
}

// The IS NULL test lets the first link win. After linking correction 7, a call with 9 changes
// nothing and returns false, and captureCorrection still gives 7.
bool setCaptureCorrection(Store& store, const std::string& attemptId, std::int64_t correctionId,
                          const WriteToken& token) {
    const auto updated = store.db().execute(
        "UPDATE practice_attempt_commits SET capture_correction_id = $2 WHERE attempt_id = $1 "
        "AND capture_correction_id IS NULL AND EXISTS (SELECT 1 FROM practice_attempts "
        "WHERE attempt_id = $1 AND account_marker = $3) AND " +
            ownerCondition(3),
        {attemptId, correctionId, ownerMarker(token)});
    return updated.rowsAffected == 1;
}

std::optional<std::int64_t> captureCorrection(Store& store, const std::string& attemptId,
                                              const WriteToken& token) {
    const json row = store.db().selectOne(
        "SELECT c.capture_correction_id AS id FROM practice_attempt_commits c JOIN practice_attempts a "
        "ON a.attempt_id = c.attempt_id WHERE c.attempt_id = $1 AND a.account_marker = $2",
        {attemptId, ownerMarker(token)});
    // No commit and a commit not yet linked both end here, so an empty result does not prove that
    // a mistake was captured.
    if (row.is_null() || !row["id"].is_number_integer())
        return std::nullopt;
    return row["id"].get<std::int64_t>();
}

} // namespace lumetra::store
