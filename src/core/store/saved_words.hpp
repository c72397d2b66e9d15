#pragma once
// The four ways a word or phrase is saved for practice, each with its own de-duplication key and
// behind the account-boundary guard.
#include "core/store/store.hpp"
#include "core/text/learner_text.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::store {

// A look-up candidate or a repaired card. StoreError "Invalid learning unit: {reason}".
std::int64_t saveLearningUnit(Store& store, const text::LearningUnit& unit, std::int64_t profileId,
                              const std::string& targetLang, const std::string& meaningLang,
                              const std::string& saveAction,
                              const std::optional<WriteToken>& writeToken = {});

struct ChatSourceItem {
    std::string text, translation;
};
// A phrasing saved from the tutor chat. StoreError "Chat source text and action key required".
std::int64_t saveChatSource(Store& store, const ChatSourceItem& item, std::int64_t profileId,
                            const std::string& targetLang, const std::string& meaningLang,
                            const std::string& saveAction, const std::optional<WriteToken>& writeToken = {});

struct GapDetails {
    std::string translation;
    nlohmann::json variants = nlohmann::json::array(); // [{ text, translation?, formality }]
    std::optional<std::string> notes, surface, sentence;
    std::optional<std::string> dedupeKey;
};
// A braced word or a bulk item; braces are removed from the query text.
std::int64_t saveVocabularyGap(Store& store, const std::string& queryText, const std::string& queryLang,
                               const GapDetails& details, std::int64_t profileId,
                               const std::string& targetLang,
                               const std::optional<WriteToken>& writeToken = {});

struct BulkGapItem {
    std::string queryText, translation;
};
struct BulkGapResult {
    int saved = 0;
    std::vector<std::string> skippedEmpty, failed;
};
BulkGapResult saveVocabularyGaps(Store& store, std::int64_t profileId, const std::string& queryLang,
                                 const std::string& targetLang, const std::vector<BulkGapItem>& items,
                                 const std::optional<WriteToken>& writeToken = {});

// The word in the learned language and its meaning. A gap typed as its meaning (an item of a pasted word
// list, whose query language is not the target language) holds the word as its translation.
struct GapFaces {
    std::string word, meaning;
};
GapFaces gapFaces(const std::string& queryText, const std::string& queryLang, const std::string& translation,
                  const std::string& targetLang);

} // namespace lumetra::store
