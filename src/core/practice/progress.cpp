#include "core/practice/progress.hpp"

#include <algorithm>

namespace lumetra::practice {

using store::LocalWriteRejectedError;
using store::ownerCondition;
using store::ownerMarker;

namespace {

// Materials whose (source_type, source_id) is one of the pairs bound at $n as JSON.
std::string sourceFilter(int param) {
    return "EXISTS (SELECT 1 FROM json_each($" + std::to_string(param) +
           ") s WHERE json_extract(s.value, '$.type') = m.source_type"
           " AND json_extract(s.value, '$.id') = m.source_id)";
}

} // namespace

std::string sourcesJson(const std::vector<SourceRef>& sources) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& s : sources)
        list.push_back({{"type", s.type}, {"id", s.id}});
    return list.dump();
}

int gradeFromAnswer(bool isCorrect, std::int64_t responseTimeMs) {
    if (!isCorrect)
        return 0;
    if (responseTimeMs > 15000)
        return 3;
    return responseTimeMs >= 5000 ? 4 : 5;
}

int gradeFromCardChoice(bool remembered) {
    return remembered ? 4 : 0;
}

void requireOwner(store::Store& store, const store::WriteToken& token) {
    const auto row = store.db().selectOne("SELECT " + ownerCondition(1) + " AS allowed", {ownerMarker(token)});
    if (row.is_null() || row["allowed"] != 1)
        throw LocalWriteRejectedError();
}

void recordProgressEvent(store::Store& store, const std::string& eventId, std::int64_t progressId, int grade,
                         const store::WriteToken& token) {
    store.requireCurrent(token);
    const std::string marker = ownerMarker(token);
    const auto inserted = store.db().execute(
        "INSERT INTO practice_progress_events (event_id, account_marker, progress_id, grade) "
        "SELECT $1, $2, $3, $4 WHERE NOT EXISTS (SELECT 1 FROM practice_progress_events WHERE event_id = $1) "
        "AND EXISTS (SELECT 1 FROM exercise_progress WHERE id = $3) AND " +
            ownerCondition(2),
        {eventId, marker, progressId, grade});
    if (inserted.rowsAffected == 0) {
        const auto existing = store.db().selectOne(
            "SELECT progress_id, grade FROM practice_progress_events WHERE event_id = $1 AND account_marker = $2",
            {eventId, marker});
        if (existing.is_null() || existing["progress_id"] != progressId || existing["grade"] != grade)
            throw LocalWriteRejectedError();
    }
    store.requireCurrent(token);
}

void suspendProgress(store::Store& store, std::int64_t progressId, const store::WriteToken& token) {
    store.requireCurrent(token);
    const auto updated = store.db().execute(
        "UPDATE exercise_progress SET state = 'suspended', sync_status = 'pending' WHERE id = $1 AND " +
            ownerCondition(2),
        {progressId, ownerMarker(token)});
    if (updated.rowsAffected == 0)
        throw LocalWriteRejectedError();
    store.requireCurrent(token);
}

std::int64_t ensureProgressRow(store::Store& store, std::int64_t profileId, std::int64_t materialId,
                               const store::WriteToken& token) {
    store.requireCurrent(token);
    const auto inserted = store.db().execute(
        "INSERT INTO exercise_progress (profile_id, material_id) SELECT $1, $2 "
        "WHERE NOT EXISTS (SELECT 1 FROM exercise_progress WHERE material_id = $2) AND " +
            ownerCondition(3),
        {profileId, materialId, ownerMarker(token)});
    std::int64_t id = inserted.lastInsertId;
    if (inserted.rowsAffected == 0) {
        const auto row = store.db().selectOne(
            "SELECT id FROM exercise_progress WHERE material_id = $1 AND profile_id = $2", {materialId, profileId});
        if (row.is_null())
            throw LocalWriteRejectedError();
        id = row["id"].get<std::int64_t>();
    }
    store.requireCurrent(token);
    return id;
}

int repairProgressRows(store::Store& store, std::int64_t profileId,
                       const std::optional<std::vector<SourceRef>>& sources, const store::WriteToken& token) {
    store.requireCurrent(token);
    requireOwner(store, token);
    std::string sql =
        "INSERT INTO exercise_progress (profile_id, material_id) SELECT m.profile_id, m.id "
        "FROM exercise_materials m WHERE m.profile_id = $1 AND m.sync_status = 'pending' AND m.remote_id IS NULL "
        "AND NOT EXISTS (SELECT 1 FROM exercise_progress p WHERE p.material_id = m.id) "
        "AND ((m.source_type = 'correction_error' AND EXISTS (SELECT 1 FROM correction_errors e "
        "JOIN corrections c ON c.id = e.correction_id WHERE e.id = m.source_id AND c.profile_id = m.profile_id)) "
        "OR (m.source_type = 'vocabulary_gap' AND EXISTS (SELECT 1 FROM vocabulary_gaps g "
        "WHERE g.id = m.source_id AND g.profile_id = m.profile_id))) AND " +
        ownerCondition(2);
    store::Params params = {profileId, ownerMarker(token)};
    if (sources) {
        sql += " AND " + sourceFilter(3);
        params.push_back(sourcesJson(*sources));
    }
    const auto inserted = store.db().execute(sql, params);
    store.requireCurrent(token);
    return static_cast<int>(inserted.rowsAffected);
}

void recordReview(store::Store& store, std::int64_t profileId, const Exercise& exercise, const std::string& answer,
                  bool isCorrect, std::int64_t responseTimeMs, const store::WriteToken& token) {
    store.requireCurrent(token);
    const auto inserted = store.db().execute(
        "INSERT INTO exercise_reviews (material_id, profile_id, exercise_type, prompt, user_answer, correct_answer, "
        "is_correct, response_time_ms) SELECT $1, $2, $3, $4, $5, $6, $7, $8 "
        "WHERE EXISTS (SELECT 1 FROM exercise_materials WHERE id = $1 AND profile_id = $2) AND " +
            ownerCondition(9),
        {exercise.materialId, profileId, exercise.type, exercise.prompt, answer, exercise.correctAnswer,
         isCorrect ? 1 : 0, responseTimeMs, ownerMarker(token)});
    if (inserted.rowsAffected == 0)
        throw LocalWriteRejectedError();
    store.requireCurrent(token);
}

std::vector<Exercise> buildQueue(store::Store& store, std::int64_t profileId, int limit,
                                 const std::optional<std::vector<SourceRef>>& sources) {
    if (limit <= 0 || (sources && sources->empty()))
        return {};
    std::string sql =
        "SELECT p.id AS progress_id, p.material_id, p.easiness, p.interval, p.repetitions, m.pattern, "
        "m.sentences, m.kind, m.source_type, m.source_id, g.target_lang AS gap_target_lang, "
        "CASE WHEN json_valid(g.context) THEN COALESCE(NULLIF(TRIM(json_extract(g.context, "
        "'$.learningUnit.meaningLang')), ''), NULLIF(TRIM(json_extract(g.context, '$.meaningLang')), '')) "
        "END AS gap_meaning_lang "
        "FROM exercise_progress p JOIN exercise_materials m ON m.id = p.material_id "
        "LEFT JOIN vocabulary_gaps g ON m.source_type = 'vocabulary_gap' AND g.id = m.source_id "
        "AND g.profile_id = m.profile_id "
        "WHERE p.profile_id = $1 AND p.state != 'suspended'";
    store::Params params = {profileId};
    if (sources) {
        sql += " AND " + sourceFilter(2);
        params.push_back(sourcesJson(*sources));
    }
    sql += " ORDER BY p.id";
    std::vector<Exercise> all;
    for (const auto& row : store.db().select(sql, params)) {
        auto exercises = expandMaterial(row);
        std::move(exercises.begin(), exercises.end(), std::back_inserter(all));
    }
    std::shuffle(all.begin(), all.end(), practiceRandom());
    if (all.size() > static_cast<std::size_t>(limit))
        all.resize(static_cast<std::size_t>(limit));
    return all;
}

} // namespace lumetra::practice
