/*
 * Decides which learner text may go into a request and which reported mistakes are worth keeping,
 * by fixed rules over the text. Inputs are judged by screenInput and checkInputSize. Corrections
 * go through filterSavableCorrection, which relies on filterReportedMistakes, and that compares
 * fragments through wordTokenForm, sentenceType and internalBoundaries. computePatternKey reduces
 * a corrected fragment to a string that groups similar mistakes. Apart from constant tables and
 * patterns, the state shared between calls is the set of Snowball stemmers, created on demand and
 * guarded by a mutex.
 */
#include "core/text/learner_text.hpp"

#include "core/base/text.hpp"
#include "core/text/unicode.hpp"

#include <array>
#include <libstemmer.h>
#include <mutex>
#include <utility>

namespace lumetra::text {

using detail::fromU;
using detail::isBlank;
using detail::Pattern;
using detail::toU;

// ---- Screening --------------------------------------------------------------------------------

std::string_view toString(ScreenReason reason) {
    switch (reason) {
    case ScreenReason::Empty:
        return "empty";
    case ScreenReason::TooShort:
        return "too-short";
    case ScreenReason::Url:
        return "url";
    case ScreenReason::StructuredData:
        return "structured-data";
    case ScreenReason::Code:
        return "code";
    }
    return "empty";
}

namespace {

// The pattern is anchored at both ends and allows no inner spaces, so a sentence that merely
// contains a link is not taken for one.
const Pattern& urlPattern() {
    static const Pattern p(R"(^\s*(https?:\/\/\S+|www\.\S+|[a-z0-9-]+\.(com|org|net|io|dev|ru)\S*)\s*$)",
                           UREGEX_CASE_INSENSITIVE);
    return p;
}

// Both signs are required. "<3 you" fails the first because a digit follows the bracket, and a
// lone "<br>" fails the second because nothing is closed.
bool looksLikeMarkup(const icu::UnicodeString& trimmed) {
    static const Pattern opening(R"(^<[a-z!?/])", UREGEX_CASE_INSENSITIVE);
    static const Pattern closingTag(R"(</[a-z][a-z0-9]*>)", UREGEX_CASE_INSENSITIVE);
    return opening.find(trimmed) && closingTag.find(trimmed);
}

// Both parameters must hold the same trimmed text, once for ICU and once for the JSON parser. A
// first bracket alone proves nothing: "[sic] he go home" is not valid JSON and passes.
bool isStructuredData(const icu::UnicodeString& trimmed, std::string_view trimmedUtf8) {
    if (trimmed.startsWith(u"{") || trimmed.startsWith(u"["))
        if (nlohmann::json::accept(trimmedUtf8))
            return true;
    return trimmed.startsWith(u"<") && looksLikeMarkup(trimmed);
}

// Counts how many of the five patterns occur, not how often, so the result lies between 0 and 5.
// "function f() {" scores 3: a line ending in a brace, a leading keyword, and "()" before a brace.
// "if (x) {" scores 2.
int codeSignals(const icu::UnicodeString& text) {
    static const std::array<Pattern, 5> codePatterns{
        Pattern(R"([{};]\s*$)", UREGEX_MULTILINE),
        Pattern(R"(^\s*(?:function|const|let|var|class|import|export|return|if|for|while)\b)",
                UREGEX_MULTILINE),
        Pattern(R"(=>\s*[{(])"),
        Pattern(R"(\(\)\s*[{:])"),
        Pattern(R"(^\s*(?:def |fn |pub |async fn |impl ))", UREGEX_MULTILINE),
    };
    int count = 0;
    for (const auto& p : codePatterns)
        count += p.find(text) ? 1 : 0;
    return count;
}

} // namespace

// The first rule that applies gives the reason, so the order is part of the result: blank input is
// reported as Empty rather than TooShort, whatever the minimum. Lengths are UTF-16 units of the
// trimmed text.
ScreenResult screenInput(std::string_view text, std::size_t minLength, ScreenOptions options) {
    const icu::UnicodeString raw = toU(text);
    const icu::UnicodeString trimmed = detail::trimSpace(raw);
    if (trimmed.isEmpty())
        return {ScreenReason::Empty, {}};
    if (static_cast<std::size_t>(trimmed.length()) < minLength)
        return {ScreenReason::TooShort, {}};
    if (urlPattern().matches(trimmed))
        return {ScreenReason::Url, {}};
    if (!options.allowStructuredData && isStructuredData(trimmed, fromU(trimmed)))
        return {ScreenReason::StructuredData, {}};
    // Three different signals are needed because one or two also turn up in prose, such as a line
    // that begins with "if" and another that ends in a semicolon.
    if (!options.allowCode && codeSignals(raw) >= 3)
        return {ScreenReason::Code, {}};
    return {std::nullopt, std::string(text)};
}

// ---- Size limits ------------------------------------------------------------------------------

std::optional<TaskMode> parseTaskMode(std::string_view name) {
    static constexpr std::pair<std::string_view, TaskMode> names[] = {{"check", TaskMode::Check},
                                                                      {"ask", TaskMode::Ask},
                                                                      {"exercise", TaskMode::Exercise},
                                                                      {"explain", TaskMode::Explain},
                                                                      {"vocab_batch", TaskMode::VocabBatch}};
    for (const auto& [n, mode] : names)
        if (n == name)
            return mode;
    return std::nullopt;
}

std::size_t inputLimit(TaskMode mode) {
    switch (mode) {
    case TaskMode::Check:
        return 1000;
    case TaskMode::Ask:
        return 500;
    case TaskMode::Exercise:
        return 2000;
    case TaskMode::Explain:
        return 2000;
    case TaskMode::VocabBatch:
        return 6000;
    }
    return 1000;
}

// For Check, 1000 units pass and 1001 return {1001, 1000}, so the caller can report both numbers.
std::optional<SizeExceeded> checkInputSize(std::string_view text, TaskMode mode) {
    const std::size_t actual = utf16Length(text);
    const std::size_t limit = inputLimit(mode);
    if (actual > limit)
        return SizeExceeded{actual, limit};
    return std::nullopt;
}

// ---- Language names ---------------------------------------------------------------------------

std::string languageName(std::string_view code) {
    static constexpr std::pair<std::string_view, std::string_view> names[] = {
        {"en", "English"},
        {"ru", "Russian"},
        {"pt", "Portuguese"},
        {"pt-PT", "European Portuguese"},
        {"pt-BR", "Brazilian Portuguese"},
        {"es", "Spanish"},
        {"de", "German"},
        {"fr", "French"},
        {"it", "Italian"},
        {"sv", "Swedish"},
        {"da", "Danish"},
        {"ja", "Japanese"},
        {"ko", "Korean"},
        {"zh", "Chinese"},
        {"uk", "Ukrainian"},
        {"pl", "Polish"},
        {"nl", "Dutch"},
        {"cs", "Czech"},
        {"ro", "Romanian"},
        {"el", "Greek"},
        {"hu", "Hungarian"},
        {"ar", "Arabic"},
        {"fi", "Finnish"},
        {"no", "Norwegian"},
        {"vi", "Vietnamese"},
        {"th", "Thai"},
        {"id", "Indonesian"},
        {"ms", "Malay"},
        {"ca", "Catalan"},
        {"he", "Hebrew"},
        {"fa", "Persian"},
        {"tr", "Turkish"},
        {"hi", "Hindi"},
    };
    // The whole code must match, without falling back to the base: "pt-BR" has its own entry,
    // while "en-GB" comes back unchanged.
    for (const auto& [c, name] : names)
        if (c == code)
            return std::string(name);
    return std::string(code);
}

// ---- Word tokens and punctuation --------------------------------------------------------------

std::string wordTokenForm(std::string_view fragment) {
    // The alternatives are tried in order: numbers with inner punctuation, words with inner
    // apostrophes or hyphens, a minus before a digit, then any other single character that is
    // neither punctuation nor space. Numbers must come first, or "3.14" would split into "3 14"
    // and equal "3,14". "Don't pay -5 €!" becomes "don't pay - 5 €".
    static const Pattern token(
        R"(\p{N}+(?:\p{P}\p{N}+)+)"
        R"(|[\p{L}\p{N}][\p{L}\p{M}\p{N}]*(?:['’ʼ\u2010\u2011-][\p{L}\p{N}][\p{L}\p{M}\p{N}]*)*)"
        R"(|-(?=\p{N}))"
        R"(|[^\p{P}\s])");
    // Composing first makes an accented letter compare equal whether it was typed as one character
    // or as a letter plus a combining mark.
    const icu::UnicodeString form = detail::lower(detail::nfc(toU(fragment)));
    auto m = token.matcher(form);
    icu::UnicodeString joined;
    UErrorCode status = U_ZERO_ERROR;
    while (m->find()) {
        if (!joined.isEmpty())
            joined.append(u' ');
        joined.append(m->group(status));
    }
    return fromU(joined);
}

// Fragments without word tokens both reduce to the empty string, so "?" and "!" count as the same
// words.
bool sameWords(std::string_view a, std::string_view b) {
    return wordTokenForm(a) == wordTokenForm(b);
}

SentenceType sentenceType(std::string_view fragment) {
    // The run must be the last thing in the trimmed fragment; a closing quote after the mark gives
    // None.
    static const Pattern endRun(R"([.?!]+$)");
    const icu::UnicodeString trimmed = detail::trimSpace(toU(fragment));
    auto m = endRun.matcher(trimmed);
    if (!m->find())
        return SentenceType::None;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString run = m->group(status);
    // The question mark is tested first, so "What?!" is a question.
    if (run.indexOf(u'?') >= 0)
        return SentenceType::Question;
    if (run.indexOf(u'!') >= 0)
        return SentenceType::Exclamation;
    return SentenceType::Statement;
}

std::vector<std::string> internalBoundaries(std::string_view fragment) {
    // The match ends before the next letter, so that letter can open the following boundary.
    static const Pattern boundary(R"([\p{L}\p{N}]([.?!]+)\s*(?=[\p{L}\p{N}]))");
    // In "a.b.c" the first match stops before b, which then opens the second match, giving two
    // marks. A digit counts like a letter, so "3.14" gives one mark as well.
    const icu::UnicodeString form = detail::nfc(toU(fragment));
    auto m = boundary.matcher(form);
    std::vector<std::string> marks;
    UErrorCode status = U_ZERO_ERROR;
    while (m->find()) {
        const icu::UnicodeString run = m->group(1, status);
        // Group 1 holds at least one mark, so the index is valid. Keeping the last one makes
        // "Wait... what" and "Wait. what" equal.
        marks.push_back(fromU(icu::UnicodeString(run, run.length() - 1)));
    }
    return marks;
}

bool isMeaningfulPunctuationChange(std::string_view a, std::string_view b) {
    if (!sameWords(a, b))
        return false;
    const SentenceType ta = sentenceType(a);
    const SentenceType tb = sentenceType(b);
    const auto marked = [](SentenceType t) {
        return t == SentenceType::Question || t == SentenceType::Exclamation;
    };
    // A full stop that merely appears or goes at the end is ignored: "You came" against "You
    // came." is no change, but "You came." against "You came?" is.
    if (ta != tb && (marked(ta) || marked(tb)))
        return true;
    return internalBoundaries(a) != internalBoundaries(b);
}

std::vector<Mistake> filterReportedMistakes(std::vector<Mistake> mistakes) {
    std::vector<Mistake> kept;
    kept.reserve(mistakes.size());
    for (auto& m : mistakes) {
        // The category picks the test. A mistake filed under punctuation whose words also differ
        // is dropped, because isMeaningfulPunctuationChange requires the same words.
        const bool keep = m.category == "punctuation" ? isMeaningfulPunctuationChange(m.original, m.fixed)
                                                      : !sameWords(m.original, m.fixed);
        if (keep)
            kept.push_back(std::move(m));
    }
    return kept;
}

std::optional<CorrectionResult> filterSavableCorrection(std::string_view input,
                                                        const CorrectionResult& result) {
    if (isBlank(input) || isBlank(result.corrected))
        return std::nullopt;
    // Style entries are removed before the general filter, which would keep those that change
    // words.
    std::vector<Mistake> candidates;
    for (const auto& m : result.errors)
        if (m.category != "style")
            candidates.push_back(m);
    std::vector<Mistake> kept = filterReportedMistakes(std::move(candidates));
    if (kept.empty())
        return std::nullopt;
    // One bad entry among those kept rejects the whole correction; entries already filtered out
    // are not checked.
    for (const auto& m : kept) {
        if (isBlank(m.original) || isBlank(m.fixed) || isBlank(m.explanation))
            return std::nullopt;
        // The search is byte for byte, so a quoted fragment that differs from the text in case or
        // spacing counts as not found.
        if (input.find(m.original) == std::string_view::npos ||
            result.corrected.find(m.fixed) == std::string::npos)
            return std::nullopt;
    }
    // Working on a copy leaves the caller's result untouched and carries its other fields over.
    CorrectionResult out = result;
    out.errors = std::move(kept);
    return out;
}

// ---- Pattern key ------------------------------------------------------------------------------

namespace {

// Matches the full code, so a bare "pt" or an "en-US" gets no stemmer and its words stay as they
// are.
const char* stemmerAlgorithm(std::string_view langCode) {
    static constexpr std::pair<std::string_view, const char*> algorithms[] = {
        {"en", "english"}, {"ru", "russian"}, {"pt-PT", "portuguese"}, {"pt-BR", "portuguese"},
        {"es", "spanish"}, {"de", "german"},  {"fr", "french"},        {"nl", "dutch"},
    };
    for (const auto& [code, algorithm] : algorithms)
        if (code == langCode)
            return algorithm;
    return nullptr;
}

// One stemmer per algorithm, created on first use and kept for the process. A stemmer is not
// reentrant and its result buffer lives until the next call, so each one is used under a lock.
class Stemmers {
public:
    static Stemmers& instance() {
        static Stemmers s;
        return s;
    }

    // Expects words separated by single spaces, which computePatternKey prepares. The text comes
    // back unchanged when no stemmer can be created. The lock covers the whole loop because the
    // stem must be copied out before another call reuses the stemmer's buffer.
    std::string stemWords(const char* algorithm, const std::string& text) {
        std::lock_guard lock(mutex_);
        sb_stemmer* stemmer = get(algorithm);
        if (!stemmer)
            return text;
        std::string out;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find(' ', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string word = text.substr(start, end - start);
            // start is 0 for the first word alone, so the separators go between words.
            if (start > 0)
                out.push_back(' ');
            const sb_symbol* stem =
                sb_stemmer_stem(stemmer, reinterpret_cast<const sb_symbol*>(word.data()), int(word.size()));
            if (stem)
                out.append(reinterpret_cast<const char*>(stem), std::size_t(sb_stemmer_length(stemmer)));
            else
                out.append(word); // out of memory inside the stemmer: keep the word as it is
            // After the last word this lands past the end of the text and stops the loop.
            start = end + 1;
        }
        return out;
    }

private:
    struct Entry {
        std::string algorithm;
        std::unique_ptr<sb_stemmer, void (*)(sb_stemmer*)> stemmer;
    };

    // Call with mutex_ held, since it reads and extends entries_. A failed creation is not
    // remembered, so the next call tries again. The returned pointer stays owned by its entry and
    // survives growth of the vector, which moves the owners but not the stemmers.
    sb_stemmer* get(const char* algorithm) {
        for (auto& e : entries_)
            if (e.algorithm == algorithm)
                return e.stemmer.get();
        sb_stemmer* s = sb_stemmer_new(algorithm, "UTF_8");
        if (!s)
            return nullptr;
        entries_.push_back(Entry{algorithm, {s, sb_stemmer_delete}});
        return s;
    }

    std::mutex mutex_;
    std::vector<Entry> entries_;
};

} // namespace

// Punctuation stays in the key, unlike in wordTokenForm. Lower-casing comes before stemming
// because the Snowball algorithms expect lower-case input. With category "verb", fragment "  Foi
// Lá " and code "pt", the part after the separator is "foi lá", not stemmed.
std::string computePatternKey(std::string_view category, std::string_view fixedFragment,
                              std::string_view langCode) {
    static const Pattern spaceRun(R"(\s+)");
    const icu::UnicodeString collapsed =
        spaceRun.replaceAll(detail::trimSpace(toU(fixedFragment)), icu::UnicodeString(u" "));
    std::string normalised = fromU(detail::lower(collapsed));
    if (const char* algorithm = stemmerAlgorithm(langCode); algorithm && !normalised.empty())
        normalised = Stemmers::instance().stemWords(algorithm, normalised);
    std::string key(category);
    // The separator keeps the two parts apart: without it, "ab" with "c" and "a" with "bc" would
    // give the same key.
    key.push_back('\x1f');
    key.append(normalised);
    return key;
}

} // namespace lumetra::text
