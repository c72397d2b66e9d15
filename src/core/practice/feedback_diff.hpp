#pragma once
// The word-level comparison of a learner's text with the reference, as the feedback view shows it,
// and the search for the changes between them that no note explains yet.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::practice {

// Below this share of common words the two texts are shown side by side instead of diffed.
inline constexpr double kDivergenceThreshold = 0.3;

struct DiffToken {
    std::string text;
    bool highlighted = false;
};

struct WordDiff {
    bool diverged = false;
    std::string userText, correctText;                // when diverged
    std::vector<DiffToken> userTokens, correctTokens; // otherwise
};

// The white-space separated words of the trimmed text.
std::vector<std::string> diffWords(std::string_view text);

// Learner tokens that are not in the reference are highlighted (extra), reference tokens the learner
// lacks are highlighted (missing); tokens compare without case, and without their closing punctuation when
// `ignoreClosingPunctuation` (word buttons carry the sentence's full stop wherever the learner puts them).
WordDiff wordDiff(std::string_view learner, std::string_view reference, bool divergenceCheck,
                  bool ignoreClosingPunctuation = false);
// { kind: "diverged", userText, correctText } or { kind: "diff", userTokens, correctTokens }.
nlohmann::json toJson(const WordDiff& diff);

struct ChangePair {
    std::string original, fixed;
    bool operator==(const ChangePair&) const = default;
};

// Walks both token lists together; each place where either side has highlighted tokens is one pair.
std::vector<ChangePair> changePairs(const std::vector<DiffToken>& userTokens,
                                    const std::vector<DiffToken>& correctTokens);

// The change pairs of learner text → reference that no explained note (an object with original, fixed
// and a non-blank explanation) covers, each shrunk by the notes that explain part of it.
std::vector<ChangePair> findMissingFeedback(std::string_view learnerText, std::string_view reference,
                                            const nlohmann::json& notes);

} // namespace lumetra::practice
