#pragma once
// The answer journal's rows: attempts, their commits (grade and captured mistake) and their settled
// progress. Every statement is keyed by the attempt id and carries the token's owner marker, so a retry
// finds what the first try wrote.
#include "core/store/store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::store {

// Row { pattern, sentences, source_type, source_id, snapshot } of the profile's material, where snapshot
// is its source as JSON text computed now (null when the source is gone); null when the material is gone
// or the guard refuses.
Row materialSnapshot(Store& store, std::int64_t profileId, std::int64_t materialId, const WriteToken& token);

struct AttemptEntry {
    std::string attemptId, sessionId, exerciseKey;
    std::int64_t profileId = 0, materialId = 0, progressId = 0;
    std::string exerciseType, sourceType;
    std::int64_t sourceId = 0;
    std::string exerciseSnapshot, materialPattern, materialSentences, userAnswer;
    std::int64_t responseTimeMs = 0;
};
// Journals the attempt as pending, with its source's snapshot taken now, when the attempt id is new and
// the material, its progress row, its source and the profile are still what the entry says; returns
// whether it was written.
bool insertAttempt(Store& store, const AttemptEntry& attempt, const WriteToken& token);
// Row { every practice_attempts column, cur_pattern, cur_sentences, cur_snapshot, cur_progress } of the
// token owner's pending attempt, the cur_ columns being its material as it is now; null when none.
Row pendingAttemptWithMaterial(Store& store, const std::string& attemptId, const WriteToken& token);
// The same rows for every pending attempt of the profile, oldest first.
std::vector<Row> pendingAttemptsWithMaterial(Store& store, std::int64_t profileId, const WriteToken& token);

// Counts one more failed check of a pending attempt; returns whether it was one.
bool recordAttemptFailure(Store& store, const std::string& attemptId, const std::string& failureCode,
                          const WriteToken& token);
// Abandons a pending attempt; returns whether it was one.
bool abandonPendingAttempt(Store& store, const std::string& attemptId, const WriteToken& token);

// The grade of a pending attempt and the mistake it captured (both texts or neither); returns whether it
// was written.
bool insertAttemptCommit(Store& store, const std::string& attemptId, bool isCorrect, int grade,
                         const std::optional<std::string>& captureOriginal,
                         const std::optional<std::string>& captureResultJson, const WriteToken& token);
// Row { status, capture_original, capture_result_json } of the token owner's attempt (commit columns null
// when it has none), or null.
Row attemptCommit(Store& store, const std::string& attemptId, const WriteToken& token);

// Applies a graded attempt's grade to its progress row; returns whether it was applied.
bool insertAttemptProgress(Store& store, const std::string& attemptId, const WriteToken& token);
std::optional<std::string> attemptStatus(Store& store, const std::string& attemptId, const WriteToken& token);

// Rows { attempt_id, grade } of the profile's graded, not settled attempts, oldest first.
std::vector<Row> gradedAttempts(Store& store, std::int64_t profileId, const WriteToken& token);
// Rows { attempt_id, capture_original, capture_result_json } of captured mistakes not yet stored as a
// correction, oldest first.
std::vector<Row> unacknowledgedCaptures(Store& store, std::int64_t profileId, const WriteToken& token);
// Links the captured mistake to the correction it became, once; returns whether it was linked.
bool setCaptureCorrection(Store& store, const std::string& attemptId, std::int64_t correctionId,
                          const WriteToken& token);
// The correction the token owner's captured mistake became, if any.
std::optional<std::int64_t> captureCorrection(Store& store, const std::string& attemptId,
                                              const WriteToken& token);

} // namespace lumetra::store
