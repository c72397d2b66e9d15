#pragma once
// Deterministic checks and normalisations applied to learner text and to model output before
// anything is sent or stored. No input or output happens here.
#include "core/text/correction_types.hpp"
#include "core/text/learning_unit.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::text {

// ---- Screening an input before a request ------------------------------------------------------

enum class ScreenReason { Empty, TooShort, Url, StructuredData, Code };
// "empty", "too-short", "url", "structured-data", "code"
std::string_view toString(ScreenReason reason);

struct ScreenOptions {
    bool allowStructuredData = false;
    bool allowCode = false;
};

struct ScreenResult {
    std::optional<ScreenReason> reason; // none means ok
    std::string text;                   // the input as given (not trimmed) when ok
    bool ok() const { return !reason; }
};

// Corrections and gap tasks use the default minimum length 3; Ask and look-up use 1.
// Look-up allows structured data and code; every other operation allows neither.
ScreenResult screenInput(std::string_view text, std::size_t minLength = 3, ScreenOptions options = {});

// ---- Input size per task mode ---------------------------------------------------------------

enum class TaskMode { Check, Ask, Exercise, Explain, VocabBatch };
std::optional<TaskMode> parseTaskMode(std::string_view name); // "check", "ask", ..., "vocab_batch"
std::size_t inputLimit(TaskMode mode);                        // in UTF-16 code units

struct SizeExceeded {
    std::size_t actual;
    std::size_t limit;
    bool operator==(const SizeExceeded&) const = default;
};
// The raw input (not trimmed) is measured; a length equal to the limit is allowed.
std::optional<SizeExceeded> checkInputSize(std::string_view text, TaskMode mode);

// ---- Names of languages inside prompts ------------------------------------------------------

// English name of a language code; an unknown code is returned as it stands.
std::string languageName(std::string_view code);

// ---- Comparing fragments in words -----------------------------------------------------------

// NFC, lower-cased, the word tokens joined by single spaces.
std::string wordTokenForm(std::string_view fragment);
// True when the fragments differ only in case, spacing and punctuation.
bool sameWords(std::string_view a, std::string_view b);

enum class SentenceType { None, Statement, Question, Exclamation };
SentenceType sentenceType(std::string_view fragment);
// The last mark of every run of . ? ! that sits between two letters or digits, in order.
std::vector<std::string> internalBoundaries(std::string_view fragment);

// Same words, and either a question/exclamation appears or goes, or the sentence boundaries moved.
bool isMeaningfulPunctuationChange(std::string_view a, std::string_view b);

// Keeps the mistakes that change words (or, for punctuation, change meaning), order preserved.
std::vector<Mistake> filterReportedMistakes(std::vector<Mistake> mistakes);

// The correction with its style and cosmetic mistakes removed, or nothing when it is not worth saving
// (blank texts, nothing kept, a kept mistake blank or not found in the input / the corrected text).
std::optional<CorrectionResult> filterSavableCorrection(std::string_view input,
                                                        const CorrectionResult& result);

// ---- Pattern key ----------------------------------------------------------------------------

// category + U+001F + the trimmed, space-collapsed, lower-cased fragment, its words replaced by their
// Snowball stems for en, ru, pt-PT, pt-BR, es, de, fr and nl.
std::string computePatternKey(std::string_view category, std::string_view fixedFragment,
                              std::string_view langCode);

} // namespace lumetra::text
