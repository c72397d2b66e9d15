#pragma once
// Stored practice material: the guarded ingest, the candidate listings the generator draws from, and the
// clean-up of unusable material. The statements are the store's (materials_repository.hpp).
#include "core/ai/log.hpp"
#include "core/store/materials_repository.hpp"
#include "core/store/store.hpp"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::practice {

// One candidate offered to the generator.
struct ExerciseSource {
    std::string sourceType; // correction_error or vocabulary_gap
    std::int64_t sourceId = 0;
    std::string pattern;
    std::optional<std::string> sourceText; // chat-source gaps only: the saved text
    // Correction errors, while candidates are filtered.
    std::optional<std::string> patternKey;
    std::string originalFragment, fixedFragment;
};

// Writes the material and its progress row in one statement and returns the material's id.
// LocalWriteRejectedError when the guard refused it.
std::int64_t ingestMaterial(store::Store& store, std::int64_t profileId, const std::string& sourceType,
                            std::int64_t sourceId, const std::string& pattern, const std::string& sentences,
                            const std::string& kind, const store::WriteToken& token);

// Correction errors of the profile not quarantined and without any material (all of them with
// `all`).
std::vector<ExerciseSource> listCorrectionErrorSources(store::Store& store, std::int64_t profileId, bool all);
// The first of those that selectEligibleSources would take, at most `wanted`, read a page at a time: a long
// history is never listed whole.
std::vector<ExerciseSource> recurringCorrectionErrorSources(store::Store& store, std::int64_t profileId,
                                                            bool all,
                                                            const std::map<std::string, int>& counts,
                                                            std::size_t wanted);

using store::GapListing;
// Gaps without sentence material, non-quarantined first.
std::vector<ExerciseSource> listGapSources(store::Store& store, std::int64_t profileId,
                                           const GapListing& listing);

// The generator takes store::patternKeyCounts and store::quarantineSource as they are.

inline constexpr std::size_t kSourcesPerGeneration = 3;
// Eligible candidates in order, at most `limit`: every gap; a correction error only when its pattern key
// recurs (a single-edit typo must recur once more).
std::vector<ExerciseSource> selectEligibleSources(const std::vector<ExerciseSource>& candidates,
                                                  const std::map<std::string, int>& patternKeyCounts,
                                                  std::size_t limit = kSourcesPerGeneration);

// Removes or shortens sentence materials that cannot be practised; returns the number removed.
int purgeDegenerateMaterials(store::Store& store, const ai::LogSink& log = {});

// The pattern text of a gap: "query → translation", or the chat-source form.
std::string gapPattern(const std::string& queryText, const std::string& translation, bool chatSource);

} // namespace lumetra::practice
