#include "core/practice/progress.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <set>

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
    const auto row =
        store.db().selectOne("SELECT " + ownerCondition(1) + " AS allowed", {ownerMarker(token)});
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
        const auto existing = store.db().selectOne("SELECT progress_id, grade FROM practice_progress_events "
                                                   "WHERE event_id = $1 AND account_marker = $2",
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
    const auto inserted =
        store.db().execute("INSERT INTO exercise_progress (profile_id, material_id) SELECT $1, $2 "
                           "WHERE NOT EXISTS (SELECT 1 FROM exercise_progress WHERE material_id = $2) AND " +
                               ownerCondition(3),
                           {profileId, materialId, ownerMarker(token)});
    std::int64_t id = inserted.lastInsertId;
    if (inserted.rowsAffected == 0) {
        const auto row = store.db().selectOne(
            "SELECT id FROM exercise_progress WHERE material_id = $1 AND profile_id = $2",
            {materialId, profileId});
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
        "FROM exercise_materials m WHERE m.profile_id = $1 AND m.sync_status = 'pending' AND m.remote_id IS "
        "NULL "
        "AND NOT EXISTS (SELECT 1 FROM exercise_progress p WHERE p.material_id = m.id) "
        "AND ((m.source_type = 'correction_error' AND EXISTS (SELECT 1 FROM correction_errors e "
        "JOIN corrections c ON c.id = e.correction_id WHERE e.id = m.source_id AND c.profile_id = "
        "m.profile_id)) "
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

void recordReview(store::Store& store, std::int64_t profileId, const Exercise& exercise,
                  const std::string& answer, bool isCorrect, std::int64_t responseTimeMs,
                  const store::WriteToken& token) {
    store.requireCurrent(token);
    const auto inserted = store.db().execute(
        "INSERT INTO exercise_reviews (material_id, profile_id, exercise_type, prompt, user_answer, "
        "correct_answer, "
        "is_correct, response_time_ms) SELECT $1, $2, $3, $4, $5, $6, $7, $8 "
        "WHERE EXISTS (SELECT 1 FROM exercise_materials WHERE id = $1 AND profile_id = $2) AND " +
            ownerCondition(9),
        {exercise.materialId, profileId, exercise.type, exercise.prompt, answer, exercise.correctAnswer,
         isCorrect ? 1 : 0, responseTimeMs, ownerMarker(token)});
    if (inserted.rowsAffected == 0)
        throw LocalWriteRejectedError();
    store.requireCurrent(token);
}

namespace {

constexpr const char* kQueueColumns =
    "SELECT p.id AS progress_id, p.material_id, p.easiness, p.interval, p.repetitions, m.pattern, "
    "m.sentences, m.kind, m.source_type, m.source_id, g.target_lang AS gap_target_lang, "
    "CASE WHEN json_valid(g.context) THEN COALESCE(NULLIF(TRIM(json_extract(g.context, "
    "'$.learningUnit.meaningLang')), ''), NULLIF(TRIM(json_extract(g.context, '$.meaningLang')), '')) "
    "END AS gap_meaning_lang, e.fixed_fragment AS error_fixed ";
constexpr const char* kQueueFrom =
    "FROM exercise_progress p JOIN exercise_materials m ON m.id = p.material_id "
    "LEFT JOIN vocabulary_gaps g ON m.source_type = 'vocabulary_gap' AND g.id = m.source_id "
    "AND g.profile_id = m.profile_id "
    "LEFT JOIN correction_errors e ON m.source_type = 'correction_error' AND e.id = m.source_id ";
// At most four exercises per sentence and two per card: the slots the sample is drawn over.
constexpr const char* kQueueBound =
    "SELECT p.id AS progress_id, CASE WHEN m.kind = 'card' THEN 2 WHEN json_valid(m.sentences) AND "
    "json_type(m.sentences) = 'array' THEN 4 * json_array_length(m.sentences) ELSE 0 END AS bound ";

// A uniformly random ordered sample of `take` exercises of all rows, counting every row first.
std::vector<Exercise> sampleCounted(const std::vector<store::Row>& rows, std::size_t limit) {
    std::vector<std::size_t> ends;
    std::size_t total = 0;
    for (const auto& row : rows) {
        total += countMaterialExercises(row);
        ends.push_back(total);
    }
    const std::size_t take = std::min(total, limit);
    std::vector<std::size_t> order(total);
    std::iota(order.begin(), order.end(), std::size_t(0));
    auto& random = practiceRandom();
    for (std::size_t i = 0; i < take; ++i)
        std::swap(order[i], order[std::uniform_int_distribution<std::size_t>(i, total - 1)(random)]);
    std::map<std::size_t, std::vector<Exercise>> expanded;
    std::vector<Exercise> queue;
    for (std::size_t i = 0; i < take; ++i) {
        const auto r =
            static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), order[i]) - ends.begin());
        auto it = expanded.find(r);
        if (it == expanded.end())
            it = expanded.emplace(r, expandMaterial(rows[r])).first;
        queue.push_back(it->second[order[i] - (r ? ends[r - 1] : 0)]);
    }
    return queue;
}

} // namespace

std::vector<Exercise> buildQueue(store::Store& store, std::int64_t profileId, int limit,
                                 const std::optional<std::vector<SourceRef>>& sources) {
    if (limit <= 0 || (sources && sources->empty()))
        return {};
    std::string where = "WHERE p.profile_id = $1 AND p.state != 'suspended'";
    store::Params params = {profileId};
    if (sources) {
        where += " AND " + sourceFilter(2);
        params.push_back(sourcesJson(*sources));
    }
    where += " ORDER BY p.id";
    const std::size_t want = static_cast<std::size_t>(limit);

    // Shuffling every exercise uniformly and keeping the first `limit` is the same as drawing a uniformly
    // random ordered sample of `limit` exercises. With many materials the sample is drawn over slots
    // (rejecting the slots a material does not fill), so only the materials it lands in are expanded.
    const auto bounds = store.db().select(std::string(kQueueBound) + kQueueFrom + where, params);
    std::vector<std::size_t> ends;
    std::size_t slots = 0;
    for (const auto& b : bounds) {
        slots += b["bound"].get<std::size_t>();
        ends.push_back(slots);
    }
    if (slots > 8 * want) {
        const std::string one = std::string(kQueueColumns) + kQueueFrom + "WHERE p.id = $1";
        std::map<std::size_t, std::vector<Exercise>> expanded;
        std::set<std::pair<std::size_t, std::size_t>> chosen;
        std::vector<Exercise> queue;
        auto& random = practiceRandom();
        std::uniform_int_distribution<std::size_t> slot(0, slots - 1);
        for (std::size_t draws = 0; queue.size() < want && draws < 64 * want; ++draws) {
            const std::size_t s = slot(random);
            const auto r =
                static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), s) - ends.begin());
            const std::size_t offset = s - (r ? ends[r - 1] : 0);
            auto it = expanded.find(r);
            if (it == expanded.end()) {
                const auto row = store.db().selectOne(one, {bounds[r]["progress_id"]});
                it = expanded.emplace(r, row.is_null() ? std::vector<Exercise>{} : expandMaterial(row)).first;
            }
            if (offset < it->second.size() && chosen.insert({r, offset}).second)
                queue.push_back(it->second[offset]);
        }
        if (queue.size() == want)
            return queue;
        // Most slots are empty (unusable sentences): count everything instead.
    }
    return sampleCounted(store.db().select(std::string(kQueueColumns) + kQueueFrom + where, params), want);
}

} // namespace lumetra::practice
