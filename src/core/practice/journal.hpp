#pragma once
// The answer journal: a judged answer or a card self-assessment is written with exactly what was shown
// before anything else, then graded (commit) and settled (progress event) by single guarded inserts
// keyed by the attempt id, so a retry or a restart applies a grade once. Every operation checks the
// write token before and after its statement (LocalWriteRejectedError).
#include "core/practice/exercises.hpp"
#include "core/store/store.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::practice {

struct MaterialSnapshot {
    std::string pattern, sentences, sourceType;
    std::int64_t sourceId = 0;
    std::string sourceSnapshot; // JSON text computed by the database
};

// Nothing when the material is gone or its source no longer exists.
std::optional<MaterialSnapshot> loadMaterialSnapshot(store::Store& store, std::int64_t profileId,
                                                     std::int64_t materialId, const store::WriteToken& token);

struct AttemptRecord {
    std::string attemptId, sessionId, exerciseKey;
    std::int64_t profileId = 0;
    Exercise exercise; // material, progress row, type, source and the snapshot text
    std::string materialPattern, materialSentences;
    std::string userAnswer;
    std::int64_t responseTimeMs = 0;
};

// Journals the attempt as pending. The same attempt again is accepted only when nothing about it or
// its material changed.
void recordAttempt(store::Store& store, const AttemptRecord& attempt, const store::WriteToken& token);
void recordFailure(store::Store& store, const std::string& attemptId, const std::string& failureCode,
                   const store::WriteToken& token);

// A new mistake to be stored as a correction: the learner's sentence and the correction result.
struct CapturePayload {
    std::string learnerText;
    nlohmann::json
        result; // { perceived, corrected, confidence, errors: [{category, original, fixed, explanation}] }
    bool operator==(const CapturePayload&) const = default;
};

void commitAttempt(store::Store& store, const std::string& attemptId, bool isCorrect, int grade,
                   const std::optional<CapturePayload>& capture, const store::WriteToken& token);
void settleAttempt(store::Store& store, const std::string& attemptId, const store::WriteToken& token);
// A pending answer that will never be checked (it is asked again instead) is set aside, never graded.
void abandonAttempt(store::Store& store, const std::string& attemptId, const store::WriteToken& token);

struct PendingAttempt {
    AttemptRecord record;
    std::string exerciseSnapshot, sourceSnapshot;
    int retryCount = 0;
    // The material as it is now (empty/0 when it is gone).
    std::optional<std::string> currentPattern, currentSentences, currentSourceSnapshot;
    std::optional<std::int64_t> currentProgressId;
};
std::vector<PendingAttempt> listPendingAttempts(store::Store& store, std::int64_t profileId,
                                                const store::WriteToken& token);

struct GradedAttempt {
    std::string attemptId;
    int grade = 0;
};
std::vector<GradedAttempt> listGradedAttempts(store::Store& store, std::int64_t profileId,
                                              const store::WriteToken& token);

struct UnacknowledgedCapture {
    std::string attemptId, captureOriginal, captureResultJson;
};
std::vector<UnacknowledgedCapture> listUnacknowledgedCaptures(store::Store& store, std::int64_t profileId,
                                                              const store::WriteToken& token);
void acknowledgeCapture(store::Store& store, const std::string& attemptId, std::int64_t correctionId,
                        const store::WriteToken& token);

} // namespace lumetra::practice
