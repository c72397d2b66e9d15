#include "core/practice/journal.hpp"

namespace lumetra::practice {

using nlohmann::json;
using store::LocalWriteRejectedError;
using store::ownerCondition;
using store::ownerMarker;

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
    std::string out;
    for (auto part : parts)
        out.append(part);
    return out;
}

std::string text(const json& row, const char* key) {
    return row.contains(key) && row[key].is_string() ? row[key].get<std::string>() : std::string();
}
std::optional<std::string> optText(const json& row, const char* key) {
    if (!row.contains(key) || !row[key].is_string())
        return std::nullopt;
    return row[key].get<std::string>();
}

// Runs a guarded statement between two token checks.
template <class F> auto guarded(store::Store& store, const store::WriteToken& token, F&& body) {
    store.requireCurrent(token);
    if constexpr (std::is_void_v<decltype(body())>) {
        body();
        store.requireCurrent(token);
    } else {
        auto value = body();
        store.requireCurrent(token);
        return value;
    }
}

} // namespace

std::optional<MaterialSnapshot> loadMaterialSnapshot(store::Store& store, std::int64_t profileId,
                                                     std::int64_t materialId,
                                                     const store::WriteToken& token) {
    return guarded(store, token, [&]() -> std::optional<MaterialSnapshot> {
        const json row = store.db().selectOne(
            sql({"SELECT m.pattern, m.sentences, m.source_type, m.source_id, ", kSourceSnapshot,
                 " AS snapshot FROM exercise_materials m WHERE m.id = $1 AND m.profile_id = $2 AND ",
                 ownerCondition(3)}),
            {materialId, profileId, ownerMarker(token)});
        if (row.is_null() || !row["snapshot"].is_string())
            return std::nullopt;
        return MaterialSnapshot{text(row, "pattern"), text(row, "sentences"), text(row, "source_type"),
                                row["source_id"].get<std::int64_t>(), text(row, "snapshot")};
    });
}

void recordAttempt(store::Store& store, const AttemptRecord& a, const store::WriteToken& token) {
    guarded(store, token, [&] {
        const Exercise& e = a.exercise;
        const std::string snapshot = exerciseSnapshotText(e);
        const std::string marker = ownerMarker(token);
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
            {a.attemptId, marker, a.profileId, a.sessionId, a.exerciseKey, e.materialId, e.progressId, e.type,
             e.sourceType, e.sourceId, snapshot, a.materialPattern, a.materialSentences, a.userAnswer,
             a.responseTimeMs});
        if (inserted.rowsAffected == 1)
            return;
        const json row = store.db().selectOne(
            sql({kCurrentMaterial,
                 "WHERE a.attempt_id = $1 AND a.account_marker = $2 AND a.status = 'pending'"}),
            {a.attemptId, marker});
        const bool same =
            !row.is_null() && row["profile_id"] == a.profileId && text(row, "session_id") == a.sessionId &&
            text(row, "exercise_key") == a.exerciseKey && row["material_id"] == e.materialId &&
            row["progress_id"] == e.progressId && text(row, "exercise_type") == e.type &&
            text(row, "source_type") == e.sourceType && row["source_id"] == e.sourceId &&
            text(row, "exercise_snapshot") == snapshot &&
            text(row, "material_pattern") == a.materialPattern &&
            text(row, "material_sentences") == a.materialSentences &&
            text(row, "user_answer") == a.userAnswer && row["response_time_ms"] == a.responseTimeMs &&
            optText(row, "cur_snapshot") == optText(row, "source_snapshot") &&
            optText(row, "cur_pattern") == optText(row, "material_pattern") &&
            optText(row, "cur_sentences") == optText(row, "material_sentences") &&
            row["cur_progress"] == row["progress_id"];
        if (!same)
            throw LocalWriteRejectedError();
    });
}

void recordFailure(store::Store& store, const std::string& attemptId, const std::string& failureCode,
                   const store::WriteToken& token) {
    guarded(store, token, [&] {
        const auto updated = store.db().execute(
            "UPDATE practice_attempts SET failure_code = $2, retry_count = retry_count + 1, "
            "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
            "WHERE attempt_id = $1 AND account_marker = $3 AND status = 'pending' AND " +
                ownerCondition(3),
            {attemptId, failureCode, ownerMarker(token)});
        if (updated.rowsAffected == 0)
            throw LocalWriteRejectedError();
    });
}

void commitAttempt(store::Store& store, const std::string& attemptId, bool isCorrect, int grade,
                   const std::optional<CapturePayload>& capture, const store::WriteToken& token) {
    guarded(store, token, [&] {
        const std::string marker = ownerMarker(token);
        const json original = capture ? json(capture->learnerText) : json();
        const json result = capture ? json(capture->result.dump()) : json();
        const auto inserted = store.db().execute(
            "INSERT INTO practice_attempt_commits (attempt_id, is_correct, grade, capture_original, "
            "capture_result_json) SELECT $1, $2, $3, $4, $5 WHERE EXISTS (SELECT 1 FROM practice_attempts "
            "WHERE attempt_id = $1 AND account_marker = $6 AND status = 'pending') AND " +
                ownerCondition(6),
            {attemptId, isCorrect ? 1 : 0, grade, original, result, marker});
        if (inserted.rowsAffected == 1)
            return;
        const json row = store.db().selectOne(
            "SELECT a.status, c.capture_original, c.capture_result_json FROM practice_attempts a "
            "LEFT JOIN practice_attempt_commits c ON c.attempt_id = a.attempt_id "
            "WHERE a.attempt_id = $1 AND a.account_marker = $2",
            {attemptId, marker});
        const std::string status = row.is_null() ? "" : text(row, "status");
        bool accepted = status == "graded" || status == "settled";
        if (accepted && capture)
            accepted = row["capture_original"] == original && row["capture_result_json"] == result;
        if (!accepted)
            throw LocalWriteRejectedError();
    });
}

void settleAttempt(store::Store& store, const std::string& attemptId, const store::WriteToken& token) {
    guarded(store, token, [&] {
        const std::string marker = ownerMarker(token);
        const auto inserted = store.db().execute(
            "INSERT INTO practice_attempt_progress (attempt_id, grade) SELECT a.attempt_id, c.grade "
            "FROM practice_attempts a JOIN practice_attempt_commits c ON c.attempt_id = a.attempt_id "
            "JOIN exercise_progress p ON p.id = a.progress_id AND p.material_id = a.material_id "
            "AND p.profile_id = a.profile_id "
            "WHERE a.attempt_id = $1 AND a.account_marker = $2 AND a.status = 'graded' AND " +
                ownerCondition(2),
            {attemptId, marker});
        if (inserted.rowsAffected == 1)
            return;
        const json row = store.db().selectOne(
            "SELECT status FROM practice_attempts WHERE attempt_id = $1 AND account_marker = $2",
            {attemptId, marker});
        if (row.is_null() || row["status"] != "settled")
            throw LocalWriteRejectedError();
    });
}

void abandonAttempt(store::Store& store, const std::string& attemptId, const store::WriteToken& token) {
    guarded(store, token, [&] {
        const auto updated =
            store.db().execute("UPDATE practice_attempts SET status = 'abandoned', updated_at = "
                               "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
                               "WHERE attempt_id = $1 AND account_marker = $2 AND status = 'pending' AND " +
                                   ownerCondition(2),
                               {attemptId, ownerMarker(token)});
        if (updated.rowsAffected == 0)
            throw LocalWriteRejectedError();
    });
}

std::vector<PendingAttempt> listPendingAttempts(store::Store& store, std::int64_t profileId,
                                                const store::WriteToken& token) {
    return guarded(store, token, [&] {
        std::vector<PendingAttempt> out;
        const auto rows = store.db().select(
            sql({kCurrentMaterial,
                 "WHERE a.profile_id = $1 AND a.account_marker = $2 AND a.status = 'pending' AND ",
                 ownerCondition(2), " ORDER BY a.created_at, a.attempt_id"}),
            {profileId, ownerMarker(token)});
        for (const auto& row : rows) {
            PendingAttempt p;
            p.record.attemptId = text(row, "attempt_id");
            p.record.sessionId = text(row, "session_id");
            p.record.exerciseKey = text(row, "exercise_key");
            p.record.profileId = profileId;
            p.record.exercise.type = text(row, "exercise_type");
            p.record.exercise.materialId = row["material_id"].get<std::int64_t>();
            p.record.exercise.progressId = row["progress_id"].get<std::int64_t>();
            p.record.exercise.sourceType = text(row, "source_type");
            p.record.exercise.sourceId = row["source_id"].get<std::int64_t>();
            p.record.materialPattern = text(row, "material_pattern");
            p.record.materialSentences = text(row, "material_sentences");
            p.record.userAnswer = text(row, "user_answer");
            p.record.responseTimeMs = row["response_time_ms"].get<std::int64_t>();
            p.exerciseSnapshot = text(row, "exercise_snapshot");
            p.sourceSnapshot = text(row, "source_snapshot");
            p.retryCount = row["retry_count"].get<int>();
            p.currentPattern = optText(row, "cur_pattern");
            p.currentSentences = optText(row, "cur_sentences");
            p.currentSourceSnapshot = optText(row, "cur_snapshot");
            if (row["cur_progress"].is_number_integer())
                p.currentProgressId = row["cur_progress"].get<std::int64_t>();
            out.push_back(std::move(p));
        }
        return out;
    });
}

std::vector<GradedAttempt> listGradedAttempts(store::Store& store, std::int64_t profileId,
                                              const store::WriteToken& token) {
    return guarded(store, token, [&] {
        std::vector<GradedAttempt> out;
        for (const auto& row : store.db().select(
                 "SELECT a.attempt_id, c.grade FROM practice_attempts a JOIN practice_attempt_commits c "
                 "ON c.attempt_id = a.attempt_id WHERE a.profile_id = $1 AND a.account_marker = $2 "
                 "AND a.status = 'graded' AND " +
                     ownerCondition(2) + " ORDER BY a.created_at, a.attempt_id",
                 {profileId, ownerMarker(token)}))
            out.push_back({text(row, "attempt_id"), row["grade"].get<int>()});
        return out;
    });
}

std::vector<UnacknowledgedCapture> listUnacknowledgedCaptures(store::Store& store, std::int64_t profileId,
                                                              const store::WriteToken& token) {
    return guarded(store, token, [&] {
        std::vector<UnacknowledgedCapture> out;
        for (const auto& row : store.db().select(
                 "SELECT a.attempt_id, c.capture_original, c.capture_result_json FROM practice_attempts a "
                 "JOIN practice_attempt_commits c ON c.attempt_id = a.attempt_id WHERE a.profile_id = $1 "
                 "AND a.account_marker = $2 AND c.capture_original IS NOT NULL "
                 "AND c.capture_correction_id IS NULL AND " +
                     ownerCondition(2) + " ORDER BY a.created_at, a.attempt_id",
                 {profileId, ownerMarker(token)}))
            out.push_back(
                {text(row, "attempt_id"), text(row, "capture_original"), text(row, "capture_result_json")});
        return out;
    });
}

void acknowledgeCapture(store::Store& store, const std::string& attemptId, std::int64_t correctionId,
                        const store::WriteToken& token) {
    guarded(store, token, [&] {
        const std::string marker = ownerMarker(token);
        const auto updated = store.db().execute(
            "UPDATE practice_attempt_commits SET capture_correction_id = $2 WHERE attempt_id = $1 "
            "AND capture_correction_id IS NULL AND EXISTS (SELECT 1 FROM practice_attempts "
            "WHERE attempt_id = $1 AND account_marker = $3) AND " +
                ownerCondition(3),
            {attemptId, correctionId, marker});
        if (updated.rowsAffected == 1)
            return;
        const json row = store.db().selectOne(
            "SELECT c.capture_correction_id AS id FROM practice_attempt_commits c JOIN practice_attempts a "
            "ON a.attempt_id = c.attempt_id WHERE c.attempt_id = $1 AND a.account_marker = $2",
            {attemptId, marker});
        if (row.is_null() || row["id"] != correctionId)
            throw LocalWriteRejectedError();
    });
}

} // namespace lumetra::practice
