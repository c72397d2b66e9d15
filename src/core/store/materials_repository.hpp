#pragma once
// Practice material and the sources it is made from: the guarded ingest, the candidate listings, the
// quarantine of failing sources and the material clean-up.
#include "core/store/store.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::store {

// Writes the material and its progress row in one statement guarded by the token's owner marker (a card
// only when the source has none yet) and returns the material's id; nullopt when nothing was written.
std::optional<std::int64_t> insertMaterial(Store& store, std::int64_t profileId,
                                           const std::string& sourceType, std::int64_t sourceId,
                                           const std::string& pattern, const std::string& sentences,
                                           const std::string& kind, const WriteToken& token);

// Rows { id, category, explanation, pattern_key, original_fragment, fixed_fragment } of the profile's
// correction errors in id order: without `all`, only those not quarantined and without any material.
std::vector<Row> correctionErrorCandidates(Store& store, std::int64_t profileId, bool all);
// The same rows, only those whose pattern key occurs at least twice, `limit` at a time with ids above
// afterId.
std::vector<Row> recurringCorrectionErrorCandidates(Store& store, std::int64_t profileId, bool all,
                                                    std::int64_t afterId, int limit);

struct GapListing {
    std::optional<std::vector<std::int64_t>> ids;
    bool chatSourcesOnly = false;
    bool ignoreQuarantine = false;
    bool all = false; // every gap, covered or not (regeneration)
};
// Rows { id, query_text, translation, chat (1 for a chat-source gap), quarantined } of the profile's gaps
// without sentence material (every gap with `all`), in id order; with ignoreQuarantine the quarantined
// ones are kept and come last.
std::vector<Row> gapCandidates(Store& store, std::int64_t profileId, const GapListing& listing);

// Rows { id, query_text, query_lang, translation, target_lang, context } of the profile's ordinary (not
// chat-source) gaps that have no card material yet, only those in gapIds when given, in id order.
std::vector<Row> gapsWithoutCard(Store& store, std::int64_t profileId,
                                 const std::optional<std::vector<std::int64_t>>& gapIds);

// Number of the profile's correction errors per pattern key (kept up to date by the store).
std::map<std::string, int> patternKeyCounts(Store& store, std::int64_t profileId);

// Keeps the source out of ordinary listings for seven days.
void quarantineSource(Store& store, std::int64_t profileId, const std::string& sourceType,
                      std::int64_t sourceId);

// Rows { id, sentences } of every sentence (not card) material.
std::vector<Row> sentenceMaterials(Store& store);
void deleteMaterial(Store& store, std::int64_t id);
// Replaces the material's sentences (JSON text) and marks it for upload.
void updateMaterialSentences(Store& store, std::int64_t id, const std::string& sentences);

} // namespace lumetra::store
