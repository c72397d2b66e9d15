#pragma once
// The spaced-repetition rows: progress rows (the database applies SM-2 when a grade event is inserted),
// grade events, reviews and the reads the exercise queue is drawn from. Every write is guarded by the
// token's owner marker.
#include "core/store/store.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::store {

// A material's source.
struct SourceRef {
    std::string type; // correction_error or vocabulary_gap
    std::int64_t id = 0;
    bool operator==(const SourceRef&) const = default;
};

// Whether the guard lets the token's owner write at all.
bool ownerMayWrite(Store& store, const WriteToken& token);

// Inserts the grade event unless its id is known, the progress row is missing or the guard refuses;
// returns whether it was inserted.
bool insertProgressEvent(Store& store, const std::string& eventId, std::int64_t progressId, int grade,
                         const WriteToken& token);
// Row { progress_id, grade } of the token owner's event, or null.
Row progressEvent(Store& store, const std::string& eventId, const WriteToken& token);

// Returns whether the row was suspended (and marked for upload).
bool suspendProgressRow(Store& store, std::int64_t progressId, const WriteToken& token);
// The new progress row of the material, or nullopt when it already has one or the guard refused.
std::optional<std::int64_t> insertProgressRow(Store& store, std::int64_t profileId, std::int64_t materialId,
                                              const WriteToken& token);
std::optional<std::int64_t> progressRowOf(Store& store, std::int64_t profileId, std::int64_t materialId);
// Progress rows for the profile's local, never-uploaded materials (of the given sources only, when given)
// that lack one and whose source still exists; returns how many were inserted.
int insertMissingProgressRows(Store& store, std::int64_t profileId,
                              const std::optional<std::vector<SourceRef>>& sources, const WriteToken& token);

struct ReviewEntry {
    std::int64_t materialId = 0, profileId = 0;
    std::string exerciseType, prompt, userAnswer, correctAnswer;
    bool isCorrect = false;
    std::int64_t responseTimeMs = 0;
};
// Returns whether the review was written (its material belongs to the profile and the guard allowed it).
bool insertReview(Store& store, const ReviewEntry& review, const WriteToken& token);

// Rows { progress_id, bound } of the profile's not suspended progress rows (of the given sources only), in
// id order: bound is the most exercises the material can give (two per card, four per sentence).
std::vector<Row> queueBounds(Store& store, std::int64_t profileId,
                             const std::optional<std::vector<SourceRef>>& sources);
// Rows { progress_id, material_id, easiness, interval, repetitions, pattern, sentences, kind, source_type,
// source_id, gap_target_lang, gap_meaning_lang, error_fixed } of the same progress rows, in id order.
std::vector<Row> queueRows(Store& store, std::int64_t profileId,
                           const std::optional<std::vector<SourceRef>>& sources);
// The same row for one progress row, or null.
Row queueRow(Store& store, std::int64_t progressId);

} // namespace lumetra::store
