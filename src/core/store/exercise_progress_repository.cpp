/*
 * Holds the SQL for practising exercises: creating progress rows, recording graded events and
 * reviews, suspending, and reading the queue. Every write repeats the owner condition inside its
 * own statement, so a refused write shows as zero affected rows, not as an exception. The queue
 * can be read as light slot bounds first and as full rows afterwards; both come from selectQueue
 * with the same joins, filter and order. An optional source list narrows the queue and the
 * creation of missing rows alike.
 */
#include "core/store/exercise_progress_repository.hpp"

namespace lumetra::store {

namespace {

// [{type, id}] for SQL's json_each.
std::string sourcesJson(const std::vector<SourceRef>& sources) {
    // An empty list becomes [], which matches no material. That differs from passing no list at
    // all, where callers leave the filter out.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& s : sources)
        list.push_back({{"type", s.type}, {"id", s.id}});
    return list.dump();
}

// Materials whose (source_type, source_id) is one of the pairs bound at $n as JSON.
std::string sourceFilter(int param) {
    // The surrounding query must name exercise_materials m, and the JSON from sourcesJson must be
    // bound at this same number.
    return "EXISTS (SELECT 1 FROM json_each($" + std::to_string(param) +
           ") s WHERE json_extract(s.value, '$.type') = m.source_type"
           " AND json_extract(s.value, '$.id') = m.source_id)";
}

// The meaning language is taken from learningUnit first and from the top level second, with blank
// text counting as missing. The json_valid test comes first because json_extract raises an error
// on malformed JSON, which would fail the whole queue for one bad context.
constexpr const char* kQueueColumns =
    "SELECT p.id AS progress_id, p.material_id, p.easiness, p.interval, p.repetitions, m.pattern, "
    "m.sentences, m.kind, m.source_type, m.source_id, g.target_lang AS gap_target_lang, "
    "CASE WHEN json_valid(g.context) THEN COALESCE(NULLIF(TRIM(json_extract(g.context, "
    "'$.learningUnit.meaningLang')), ''), NULLIF(TRIM(json_extract(g.context, '$.meaningLang')), '')) "
    "END AS gap_meaning_lang, e.fixed_fragment AS error_fixed ";
// The source tables are left joined, so a material whose gap or error row is gone stays in the
// queue with null in those columns. A gap counts only when it belongs to the material's own
// profile.
constexpr const char* kQueueFrom =
    "FROM exercise_progress p JOIN exercise_materials m ON m.id = p.material_id "
    "LEFT JOIN vocabulary_gaps g ON m.source_type = 'vocabulary_gap' AND g.id = m.source_id "
    "AND g.profile_id = m.profile_id "
    "LEFT JOIN correction_errors e ON m.source_type = 'correction_error' AND e.id = m.source_id ";
// At most four exercises per sentence and two per card: the slots the queue's sample is drawn over.
constexpr const char* kQueueBound =
    "SELECT p.id AS progress_id, CASE WHEN m.kind = 'card' THEN 2 WHEN json_valid(m.sentences) AND "
    "json_type(m.sentences) = 'array' THEN 4 * json_array_length(m.sentences) ELSE 0 END AS bound ";

std::vector<Row> selectQueue(Store& store, const char* columns, std::int64_t profileId,
                             const std::optional<std::vector<SourceRef>>& sources) {
    std::string where = "WHERE p.profile_id = $1 AND p.state != 'suspended'";
    Params params = {profileId};
    if (sources) {
        where += " AND " + sourceFilter(2);
        // Pushed second because sourceFilter(2) reads $2; without sources only $1 is bound.
        params.push_back(sourcesJson(*sources));
    }
    where += " ORDER BY p.id";
    // Built by appending: GCC 12 misreports chained operator+ on these constants.
    const std::string sql = std::string(columns).append(kQueueFrom).append(where);
    return store.db().select(sql, params);
}

} // namespace

bool ownerMayWrite(Store& store, const WriteToken& token) {
    // Runs the owner condition by itself, which lets a caller tell a refused account from the
    // other reasons a guarded write changes no row.
    const auto row =
        store.db().selectOne("SELECT " + ownerCondition(1) + " AS allowed", {ownerMarker(token)});
    return !row.is_null() && row["allowed"] == 1;
}

bool insertProgressEvent(Store& store, const std::string& eventId, std::int64_t progressId, int grade,
                         const WriteToken& token) {
    // The event id makes grading repeatable: a second insert with the same id adds nothing. False
    // can also mean that the progress row is missing or the owner is refused. The marker at $2
    // serves both as the stored value and in the owner condition.
    const auto inserted = store.db().execute(
        "INSERT INTO practice_progress_events (event_id, account_marker, progress_id, grade) "
        "SELECT $1, $2, $3, $4 WHERE NOT EXISTS (SELECT 1 FROM practice_progress_events WHERE event_id = $1) "
        "AND EXISTS (SELECT 1 FROM exercise_progress WHERE id = $3) AND " +
            ownerCondition(2),
        {eventId, ownerMarker(token), progressId, grade});
    return inserted.rowsAffected > 0;
}

Row progressEvent(Store& store, const std::string& eventId, const WriteToken& token) {
    // The marker is part of the search, so an event recorded under another account comes back as
    // null even though its id is taken.
    return store.db().selectOne("SELECT progress_id, grade FROM practice_progress_events "
                                "WHERE event_id = $1 AND account_marker = $2",
                                {eventId, ownerMarker(token)});
}

bool suspendProgressRow(Store& store, std::int64_t progressId, const WriteToken& token) {
    // A row that is already suspended is updated again and still returns true; false means an
    // unknown id or a refused owner.
    const auto updated = store.db().execute(
        "UPDATE exercise_progress SET state = 'suspended', sync_status = 'pending' WHERE id = $1 AND " +
            ownerCondition(2),
        {progressId, ownerMarker(token)});
    return updated.rowsAffected > 0;
}

std::optional<std::int64_t> insertProgressRow(Store& store, std::int64_t profileId, std::int64_t materialId,
                                              const WriteToken& token) {
    // A material has at most one progress row, whichever profile asks. No value means that the row
    // already exists or the owner was refused, and progressRowOf finds an existing one within the
    // profile.
    const auto inserted =
        store.db().execute("INSERT INTO exercise_progress (profile_id, material_id) SELECT $1, $2 "
                           "WHERE NOT EXISTS (SELECT 1 FROM exercise_progress WHERE material_id = $2) AND " +
                               ownerCondition(3),
                           {profileId, materialId, ownerMarker(token)});
    if (inserted.rowsAffected == 0)
        return std::nullopt;
    return inserted.lastInsertId;
}

std::optional<std::int64_t> progressRowOf(Store& store, std::int64_t profileId, std::int64_t materialId) {
    const auto row =
        store.db().selectOne("SELECT id FROM exercise_progress WHERE material_id = $1 AND profile_id = $2",
                             {materialId, profileId});
    if (row.is_null())
        return std::nullopt;
    return row["id"].get<std::int64_t>();
}

int insertMissingProgressRows(Store& store, std::int64_t profileId,
                              const std::optional<std::vector<SourceRef>>& sources, const WriteToken& token) {
    // Only pending materials without a remote_id get a row, and only while the mistake or gap they
    // were made from still exists in the same profile. Materials that have a progress row are
    // passed over, so running this again adds no duplicates.
    std::string sql =
        "INSERT INTO exercise_progress (profile_id, material_id) SELECT m.profile_id, m.id "
        "FROM exercise_materials m WHERE m.profile_id = $1 AND m.sync_status = 'pending' AND m.remote_id IS "
        "NULL "
        "AND NOT EXISTS (SELECT 1 FROM exercise_progress p WHERE p.material_id = m.id) "
        "AND ((m.source_type = 'correction_error' AND EXISTS (SELECT 1 FROM correction_errors e "
        "JOIN corrections c ON c.id = e.correction_id WHERE e.id = m.source_id AND c.profile_id = "
        "m.profile_id)) "
        "OR (m.source_type = 'vocabulary_gap' AND EXISTS (SELECT 1 FROM vocabulary_gaps g "
        "WHERE g.id = m.source_id AND g.profile_id = m.profile_id))) AND " +
        ownerCondition(2);
    Params params = {profileId, ownerMarker(token)};
    // The source list is appended last and takes $3, since the owner marker already holds $2.
    if (sources) {
        sql += " AND " + sourceFilter(3);
        params.push_back(sourcesJson(*sources));
    }
    return static_cast<int>(store.db().execute(sql, params).rowsAffected);
}

bool insertReview(Store& store, const ReviewEntry& r, const WriteToken& token) {
    // The review is stored only if the material belongs to the given profile. $1 and $2 are used
    // both as values and in that test, and the marker follows the eight values as $9.
    const auto inserted = store.db().execute(
        "INSERT INTO exercise_reviews (material_id, profile_id, exercise_type, prompt, user_answer, "
        "correct_answer, "
        "is_correct, response_time_ms) SELECT $1, $2, $3, $4, $5, $6, $7, $8 "
        "WHERE EXISTS (SELECT 1 FROM exercise_materials WHERE id = $1 AND profile_id = $2) AND " +
            ownerCondition(9),
        {r.materialId, r.profileId, r.exerciseType, r.prompt, r.userAnswer, r.correctAnswer,
         r.isCorrect ? 1 : 0, r.responseTimeMs, ownerMarker(token)});
    return inserted.rowsAffected > 0;
}

std::vector<Row> queueBounds(Store& store, std::int64_t profileId,
                             const std::optional<std::vector<SourceRef>>& sources) {
    // Three sentences give a bound of 12, a card gives 2, and sentences that are not a JSON array
    // give 0. The rows match those of queueRows in order as long as the data is unchanged between
    // the reads.
    return selectQueue(store, kQueueBound, profileId, sources);
}

std::vector<Row> queueRows(Store& store, std::int64_t profileId,
                           const std::optional<std::vector<SourceRef>>& sources) {
    return selectQueue(store, kQueueColumns, profileId, sources);
}

Row queueRow(Store& store, std::int64_t progressId) {
    // Looks up by id alone, so unlike queueRows it also returns a suspended row.
    const std::string sql = std::string(kQueueColumns).append(kQueueFrom).append("WHERE p.id = $1");
    return store.db().selectOne(sql, {progressId});
}

} // namespace lumetra::store
