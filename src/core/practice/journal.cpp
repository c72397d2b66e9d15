/*
 * Keeps the record of exercise attempts in the store as they move from pending to graded to
 * settled, or are marked as failed or abandoned. Recording, committing, settling and acknowledging
 * can be repeated: when the store reports that nothing was written, the existing row is read and
 * accepted if it agrees with the call, and otherwise LocalWriteRejectedError is thrown. The list
 * functions return attempts and captures whose next step is still open, so that a caller can
 * resume them. Every public function works inside guarded, which ties its statements to the
 * caller's write token.
 */
#include "core/practice/journal.hpp"

#include "core/store/attempts_repository.hpp"

namespace lumetra::practice {

using nlohmann::json;
using store::LocalWriteRejectedError;

namespace {

// A missing key, a null and a value of another type all become an empty string, so use this only
// where absence and emptiness may count as the same.
std::string text(const json& row, const char* key) {
    return row.contains(key) && row[key].is_string() ? row[key].get<std::string>() : std::string();
}
// Keeps absence apart from an empty string. The comparisons below rely on this: two absent values
// are equal, but an absent value does not equal an empty one.
std::optional<std::string> optText(const json& row, const char* key) {
    if (!row.contains(key) || !row[key].is_string())
        return std::nullopt;
    return row[key].get<std::string>();
}

// Runs a guarded statement between two token checks.
template <class F> auto guarded(store::Store& store, const store::WriteToken& token, F&& body) {
    // The first check keeps a caller with an outdated token from running the body at all. If the
    // body throws, its exception leaves directly and the second check is not reached.
    store.requireCurrent(token);
    // A void result cannot be held in a variable, so bodies that return nothing need their own
    // branch.
    if constexpr (std::is_void_v<decltype(body())>) {
        body();
        store.requireCurrent(token);
    } else {
        // The value is held back until the second check has passed, so a caller does not receive
        // data read while the token was changing.
        auto value = body();
        store.requireCurrent(token);
        return value;
    }
}

} // namespace

std::optional<MaterialSnapshot> loadMaterialSnapshot(store::Store& store, std::int64_t profileId,
                                                     std::int64_t materialId,
                                                     const store::WriteToken& token) {
    // The return type is spelled out because the lambda returns both nullopt and a
    // MaterialSnapshot, from which no common type could be deduced.
    return guarded(store, token, [&]() -> std::optional<MaterialSnapshot> {
        const json row = store::materialSnapshot(store, profileId, materialId, token);
        // A row without a snapshot text counts as no material, as does a missing row.
        if (row.is_null() || !row["snapshot"].is_string())
            return std::nullopt;
        return MaterialSnapshot{text(row, "pattern"), text(row, "sentences"), text(row, "source_type"),
                                row["source_id"].get<std::int64_t>(), text(row, "snapshot")};
    });
}

// Calling this again with the same data is harmless: the insert then reports false and the stored
// row is compared field by field. The same attempt id with different data is refused, so an id
// cannot be reused for another answer.
void recordAttempt(store::Store& store, const AttemptRecord& a, const store::WriteToken& token) {
    guarded(store, token, [&] {
        const Exercise& e = a.exercise;
        // Built once and used for both the insert and the comparison, so that a repeated call is
        // measured against the same text it would have written.
        const std::string snapshot = exerciseSnapshotText(e);
        const store::AttemptEntry entry{.attemptId = a.attemptId,
                                        .sessionId = a.sessionId,
                                        .exerciseKey = a.exerciseKey,
                                        .profileId = a.profileId,
                                        .materialId = e.materialId,
                                        .progressId = e.progressId,
                                        .exerciseType = e.type,
                                        .sourceType = e.sourceType,
                                        .sourceId = e.sourceId,
                                        .exerciseSnapshot = snapshot,
                                        .materialPattern = a.materialPattern,
                                        .materialSentences = a.materialSentences,
                                        .userAnswer = a.userAnswer,
                                        .responseTimeMs = a.responseTimeMs};
        if (store::insertAttempt(store, entry, token))
            return;
        const json row = store::pendingAttemptWithMaterial(store, a.attemptId, token);
        // The first part compares the stored attempt with this call; a row with a response time of
        // 4200 ms refuses a repeat that says 4300. The last four conditions compare the row's
        // `cur_` values with those kept with the attempt, so a repeat is also refused once the
        // material, its source or its progress row has changed. The null test must stay first,
        // because the other conditions read columns of the row.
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

// There is no path for repeats here: when the store reports that no failure was recorded, the call
// is refused without looking at the row.
void recordFailure(store::Store& store, const std::string& attemptId, const std::string& failureCode,
                   const store::WriteToken& token) {
    guarded(store, token, [&] {
        if (!store::recordAttemptFailure(store, attemptId, failureCode, token))
            throw LocalWriteRejectedError();
    });
}

void commitAttempt(store::Store& store, const std::string& attemptId, bool isCorrect, int grade,
                   const std::optional<CapturePayload>& capture, const store::WriteToken& token) {
    guarded(store, token, [&] {
        // Both stay empty without a capture, so the learner's text and the correction result are
        // written together or not at all.
        std::optional<std::string> original, result;
        if (capture) {
            original = capture->learnerText;
            result = capture->result.dump();
        }
        if (store::insertAttemptCommit(store, attemptId, isCorrect, grade, original, result, token))
            return;
        const json row = store::attemptCommit(store, attemptId, token);
        // A missing row yields an empty status, which matches neither accepted value and so ends
        // in the rejection below.
        const std::string status = row.is_null() ? "" : text(row, "status");
        // Settled counts as well as graded, because a repeated commit may arrive after
        // settleAttempt has already moved the attempt on.
        bool accepted = status == "graded" || status == "settled";
        // A repeat that brings a capture must match the stored one in both text and result; a
        // repeat without a capture is judged by the status alone.
        if (accepted && capture)
            accepted =
                optText(row, "capture_original") == original && optText(row, "capture_result_json") == result;
        if (!accepted)
            throw LocalWriteRejectedError();
    });
}

void settleAttempt(store::Store& store, const std::string& attemptId, const store::WriteToken& token) {
    guarded(store, token, [&] {
        if (store::insertAttemptProgress(store, attemptId, token))
            return;
        // An attempt that is already settled makes the repeat a success, so progress need not be
        // applied a second time. Any other status means the attempt was not ready to be settled.
        if (store::attemptStatus(store, attemptId, token) != "settled")
            throw LocalWriteRejectedError();
    });
}

void abandonAttempt(store::Store& store, const std::string& attemptId, const store::WriteToken& token) {
    guarded(store, token, [&] {
        // A false answer is refused at once; unlike settleAttempt, this does not check whether an
        // earlier call already did the work.
        if (!store::abandonPendingAttempt(store, attemptId, token))
            throw LocalWriteRejectedError();
    });
}

// Rebuilds each open attempt with what it was recorded against and what the store holds now, so
// the caller can tell whether the material has changed since.
std::vector<PendingAttempt> listPendingAttempts(store::Store& store, std::int64_t profileId,
                                                const store::WriteToken& token) {
    return guarded(store, token, [&] {
        std::vector<PendingAttempt> out;
        const auto rows = store::pendingAttemptsWithMaterial(store, profileId, token);
        for (const auto& row : rows) {
            PendingAttempt p;
            p.record.attemptId = text(row, "attempt_id");
            p.record.sessionId = text(row, "session_id");
            p.record.exerciseKey = text(row, "exercise_key");
            p.record.profileId = profileId;
            // Only the exercise fields that have their own columns are filled in; the full
            // exercise is available as text in exerciseSnapshot.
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
            // The current values are optional because the material or source may no longer be
            // there, and an empty string would hide that.
            p.currentPattern = optText(row, "cur_pattern");
            p.currentSentences = optText(row, "cur_sentences");
            p.currentSourceSnapshot = optText(row, "cur_snapshot");
            // Tested before reading because get would throw on a null; currentProgressId is then
            // left as it was.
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
        for (const auto& row : store::gradedAttempts(store, profileId, token))
            out.push_back({text(row, "attempt_id"), row["grade"].get<int>()});
        return out;
    });
}

std::vector<UnacknowledgedCapture> listUnacknowledgedCaptures(store::Store& store, std::int64_t profileId,
                                                              const store::WriteToken& token) {
    return guarded(store, token, [&] {
        std::vector<UnacknowledgedCapture> out;
        // The correction result is handed over as the stored JSON text, unparsed.
        for (const auto& row : store::unacknowledgedCaptures(store, profileId, token))
            out.push_back(
                {text(row, "attempt_id"), text(row, "capture_original"), text(row, "capture_result_json")});
        return out;
    });
}

void acknowledgeCapture(store::Store& store, const std::string& attemptId, std::int64_t correctionId,
                        const store::WriteToken& token) {
    guarded(store, token, [&] {
        if (store::setCaptureCorrection(store, attemptId, correctionId, token))
            return;
        // Repeating the same link is accepted, changing it is not: with correction 7 stored, a
        // second call with 7 returns normally and one with 9 throws.
        if (store::captureCorrection(store, attemptId, token) != correctionId)
            throw LocalWriteRejectedError();
    });
}

} // namespace lumetra::practice
