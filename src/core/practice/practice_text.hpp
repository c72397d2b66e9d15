#pragma once
// Text rules of practice: the answer comparison, typo detection, degenerate model output and the checks
// of teaching notes. Pure functions, no input or output.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::practice {

// NFC, trimmed, lower-cased, white-space runs collapsed, a trailing run of . ! ? , ; : removed.
std::string normalizeAnswer(std::string_view text);

// Both fragments have the same number of word tokens (NFKD, marks removed, lower-cased) and differ in
// exactly one token by one substitution, one adjacent swap, or one insertion or deletion.
bool isSingleEditTypo(std::string_view errorFragment, std::string_view fixedFragment);

// Repetition that a language model produces when it loops.
bool isDegenerateText(std::string_view text);

// `text` with a trailing run of full stops (and the white space after it) removed, then trimmed.
std::string stripTrailingFullStops(std::string_view text);

// A word: a letter followed by letters or marks, with inner apostrophes or hyphens each followed by a
// letter. Byte offsets into the UTF-8 text.
struct WordSpan {
    std::size_t begin = 0, end = 0;
    std::string text;
};
std::vector<WordSpan> findWords(std::string_view text);

// NFKC, lower-cased, white space collapsed, trimmed: the form in which a focus is found in its source.
std::string looseForm(std::string_view text);
std::size_t whitespaceWordCount(std::string_view text);
std::size_t codePoints(std::string_view text);
bool hasLineBreak(std::string_view text);

// Notes explaining the changes from `incorrect` to `correct`: the basic form (used by the feedback) or
// the full form (used for generated material and explanations). The notes with unusable example pairs
// removed, or nothing when a rule fails.
std::optional<nlohmann::json> validateTeachingNotes(const nlohmann::json& notes, std::string_view incorrect,
                                                    std::string_view correct,
                                                    std::string_view explanationLang, bool full);

// The language code up to the first hyphen ("pt-BR" → "pt").
std::string baseLanguage(std::string_view code);

// Keys of bulk items and vocabulary matching: trimmed, white-space runs collapsed, lower-cased.
std::string itemKey(std::string_view text);

// The string KEY of a JSON object; empty when it is missing or not a string.
std::string stringMember(const nlohmann::json& object, const char* key);

} // namespace lumetra::practice
