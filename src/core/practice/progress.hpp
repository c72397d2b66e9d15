#pragma once
// Spaced repetition: grades, the idempotent progress ledger (the database applies SM-2 on insert),
// suspension, progress-row repair and the exercise queue.
#include "core/practice/exercises.hpp"
#include "core/store/exercise_progress_repository.hpp"
#include "core/store/store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::practice {

using store::SourceRef;

int gradeFromAnswer(bool isCorrect, std::int64_t responseTimeMs);
int gradeFromCardChoice(bool remembered);

// Applies one grade once: the same event id again is a no-op, with another progress row or grade it
// is refused (LocalWriteRejectedError).
void recordProgressEvent(store::Store& store, const std::string& eventId, std::int64_t progressId, int grade,
                         const store::WriteToken& token);
void suspendProgress(store::Store& store, std::int64_t progressId, const store::WriteToken& token);
std::int64_t ensureProgressRow(store::Store& store, std::int64_t profileId, std::int64_t materialId,
                               const store::WriteToken& token);
// Progress rows for local, never-uploaded materials that lack one and whose source still exists.
int repairProgressRows(store::Store& store, std::int64_t profileId,
                       const std::optional<std::vector<SourceRef>>& sources, const store::WriteToken& token);

// Every non-suspended material of the profile expanded, shuffled uniformly, the first `limit` kept.
std::vector<Exercise> buildQueue(store::Store& store, std::int64_t profileId, int limit,
                                 const std::optional<std::vector<SourceRef>>& sources = std::nullopt);

// The review row of an answer graded without the journal.
void recordReview(store::Store& store, std::int64_t profileId, const Exercise& exercise,
                  const std::string& answer, bool isCorrect, std::int64_t responseTimeMs,
                  const store::WriteToken& token);

// The guard's verdict for the token's owner marker; throws LocalWriteRejectedError when refused.
void requireOwner(store::Store& store, const store::WriteToken& token);

} // namespace lumetra::practice
