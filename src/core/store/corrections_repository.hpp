#pragma once
// Stored corrections, the history reads, vocabulary reads and the request journal.
#include "core/store/store.hpp"
#include "core/text/correction_types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::store {

inline constexpr const char* kSourceDesktopCorrection = "desktop-correction";
inline constexpr const char* kSourceAskCheck = "ask-check";
inline constexpr const char* kSourcePracticeJudge = "practice-judge";

struct SaveCorrectionOptions {
    std::optional<std::string> sourceApp;     // default desktop-correction
    std::optional<std::string> sourceEventId; // default a new UUID; must be canonical
    std::optional<WriteToken> writeToken;     // default the current token
};

// Stores one correction (with the savable errors and the suggestions) in a single statement and
// returns its id, or 0 when no mistake is left to keep (suggestions alone are not stored). The same event id
// again returns the id stored the first time. StoreError "Invalid correction event ID";
// LocalWriteRejectedError when the token is stale, the profile is missing or the database belongs to another
// account.
std::int64_t saveCorrection(Store& store, std::string_view original, const text::CorrectionResult& result,
                            std::int64_t profileId, const SaveCorrectionOptions& options = {});

// Rows { id, original, corrected, perceived, confidence, created_at }, newest first.
std::vector<Row> listCorrections(Store& store, std::int64_t profileId, int limit = 50, int offset = 0);
// Rows { original_fragment, fixed_fragment, category, explanation } in stored order.
std::vector<Row> listCorrectionErrors(Store& store, std::int64_t correctionId);
// Rows { category, count }, largest first.
std::vector<Row> countErrorCategories(Store& store, std::int64_t profileId, int limit = 5);
// Rows { pattern_key, count } of keyed errors, largest first.
std::vector<Row> countPatternKeys(Store& store, std::int64_t profileId);
void markSuggestionSelected(Store& store, std::int64_t correctionId, const std::string& text);

// Rows { id, query_text, query_lang, translation, target_lang, context, created_at }, newest first.
std::vector<Row> listVocabularyGaps(Store& store, std::int64_t profileId, int limit = 50, int offset = 0);
std::vector<std::string> listGapQueryTexts(Store& store, std::int64_t profileId,
                                           const std::string& targetLang);
void deleteVocabularyGap(Store& store, std::int64_t id);

struct LlmUsage {
    std::int64_t inputTokens = 0, outputTokens = 0, totalTokens = 0;
    std::optional<double> costUsd;
    std::int64_t durationMs = 0;
};

// One journal row ("success" or "error"); guarded in SQL by the token's owner marker.
std::int64_t saveLlmRequest(Store& store, const std::string& model, const LlmUsage& usage,
                            const std::string& status, std::optional<std::int64_t> profileId,
                            const std::optional<WriteToken>& writeToken = {});

// Fills every missing pattern key from its correction's profile language; returns the rows filled.
int backfillPatternKeys(Store& store);
// The same in parts: at most maxRows keys per call (the caller logs the total with
// logPatternKeysBackfilled), so a long history never holds the thread for long.
int backfillPatternKeysSlice(Store& store, int maxRows);
void logPatternKeysBackfilled(Store& store, int count);

} // namespace lumetra::store
