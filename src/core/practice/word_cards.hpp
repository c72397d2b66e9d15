#pragma once
// Saved words become word-card materials without a model call.
#include "core/ai/log.hpp"
#include "core/practice/progress.hpp"
#include "core/store/store.hpp"

#include <optional>
#include <vector>

namespace lumetra::practice {

inline constexpr const char* kCardRemembered = "__lumetra_card_remembered__";
inline constexpr const char* kCardForgotten = "__lumetra_card_forgotten__";

// Creates the missing card materials of the profile's ordinary gaps (only those named among the
// sources, when given) and returns how many were created.
int coverVocabularyCards(store::Store& store, std::int64_t profileId,
                         const std::optional<std::vector<SourceRef>>& sources, const store::WriteToken& token,
                         const ai::LogSink& log = {});

} // namespace lumetra::practice
