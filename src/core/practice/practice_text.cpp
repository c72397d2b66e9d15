/*
 * Brings learner and model texts into comparable forms and judges them by rules. UTF-8 input
 * becomes an ICU string, passes through patterns that are compiled once and kept as statics, and
 * is turned back into UTF-8 where text is returned. Each function has its own mix of normalising,
 * lower-casing and trimming, so their results are not interchangeable as keys.
 * validateTeachingNotes sits on top and combines the fragment, sentence, example and language
 * checks.
 */
#include "core/practice/practice_text.hpp"

#include "core/base/text.hpp"
#include "core/text/language_match.hpp"
#include "core/text/learner_text.hpp"
#include "core/text/unicode.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

namespace lumetra::practice {

using text::detail::fromU;
using text::detail::lower;
using text::detail::nfc;
using text::detail::Pattern;
using text::detail::toU;
using text::detail::trimSpace;

namespace {

// The getter is passed in so that NFKC and NFKD share this error handling. On an ICU failure the
// input comes back unchanged, so callers compare unnormalised text instead of failing.
icu::UnicodeString normalizeWith(const icu::Normalizer2* (*instance)(UErrorCode&),
                                 const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = instance(status);
    if (U_FAILURE(status))
        return text;
    icu::UnicodeString out = n->normalize(text, status);
    return U_SUCCESS(status) ? out : text;
}

// White space at either end shrinks to one space but stays, so callers also trim.
icu::UnicodeString collapseSpace(const icu::UnicodeString& text) {
    static const Pattern runs(R"(\s+)");
    return runs.replaceAll(text, icu::UnicodeString(u" "));
}

// Tokens are held as whole code points, so a character outside the basic plane counts as one unit
// in edits and lengths, not as two surrogates.
std::vector<std::u32string> codePointTokens(const icu::UnicodeString& text, const Pattern& token) {
    std::vector<std::u32string> out;
    auto m = token.matcher(text);
    UErrorCode status = U_ZERO_ERROR;
    while (m->find()) {
        const icu::UnicodeString group = m->group(status);
        std::u32string cps;
        for (int32_t i = 0; i < group.length(); i = group.moveIndex32(i, 1))
            cps.push_back(static_cast<char32_t>(group.char32At(i)));
        out.push_back(std::move(cps));
    }
    return out;
}

// Equal strings give false: exactly one edit is needed, not at most one.
bool oneEditApart(const std::u32string& a, const std::u32string& b) {
    if (a == b)
        return false;
    if (a.size() == b.size()) {
        std::vector<std::size_t> diff;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i])
                diff.push_back(i);
        if (diff.size() == 1)
            return true;
        // Two differences count only as a swap of neighbours: "form" and "from" differ at 1 and 2
        // with the letters crossed, which gives true.
        return diff.size() == 2 && diff[1] == diff[0] + 1 && a[diff[0]] == b[diff[1]] &&
               a[diff[1]] == b[diff[0]];
    }
    const std::u32string& longer = a.size() > b.size() ? a : b;
    const std::u32string& shorter = a.size() > b.size() ? b : a;
    if (longer.size() != shorter.size() + 1)
        return false;
    // Drops each code point of the longer string in turn. For "colour" and "color", leaving out
    // index 4 gives a match.
    for (std::size_t skip = 0; skip < longer.size(); ++skip)
        if (longer.substr(0, skip) + longer.substr(skip + 1) == shorter)
            return true;
    return false;
}

// Ends in . ! ? … optionally followed by closing quotes or brackets.
bool endsAsSentence(std::string_view text) {
    static const Pattern ending(R"([.!?…]["'”’»)\]}]*$)");
    return ending.find(toU(text));
}

// Counts the gaps after an end mark plus one, so "Yes. No." gives 2. An abbreviation followed by a
// space also counts as a gap, while a closing quote between mark and space hides one.
std::size_t sentenceCount(std::string_view text) {
    static const Pattern split(R"((?<=[.!?…])\s+)");
    const icu::UnicodeString trimmed = trimSpace(toU(text));
    if (trimmed.isEmpty())
        return 0;
    std::size_t count = 1;
    auto m = split.matcher(trimmed);
    while (m->find())
        ++count;
    return count;
}

bool containsFragment(std::string_view haystack, std::string_view fragment) {
    if (std::string_view(haystack).find(fragment) != std::string_view::npos)
        return true;
    const std::string h = stripTrailingFullStops(haystack);
    const std::string f = stripTrailingFullStops(fragment);
    return h.find(f) != std::string::npos;
}

bool usableExample(const nlohmann::json& value) {
    static const Pattern letterOrDigit(R"([\p{L}\p{N}])");
    if (!value.is_string())
        return false;
    const std::string t = trim(value.get<std::string>());
    // The letter or digit is required because "..." alone would pass the sentence-ending test. The
    // limit of 250 counts UTF-16 units after trimming.
    return !t.empty() && utf16Length(t) <= 250 && letterOrDigit.find(toU(t)) && endsAsSentence(t) &&
           !hasLineBreak(t);
}

// Text whose language cannot be detected passes; only a detected, different language is refused.
bool languageIsOrUnknown(std::string_view text, const std::string& expected) {
    const auto detected = text::detectExpectedLanguage(text, std::string_view(expected));
    return !detected || *detected == expected;
}

} // namespace

std::string normalizeAnswer(std::string_view text) {
    static const Pattern trailing(R"([.!?,;:]+$)");
    // NFC comes first so that composed and decomposed accents compare equal. "  Olá,   Mundo!! "
    // becomes "olá, mundo": the inner comma stays, because only the final run of marks is cut.
    icu::UnicodeString form = collapseSpace(lower(trimSpace(nfc(toU(text)))));
    return fromU(trailing.replaceAll(form, icu::UnicodeString()));
}

bool isSingleEditTypo(std::string_view errorFragment, std::string_view fixedFragment) {
    static const Pattern token(R"([\p{L}\p{N}]+)");
    static const Pattern marks(R"(\p{M}+)");
    // A wholly missing or added fragment is not a typo.
    if (trim(errorFragment).empty() || trim(fixedFragment).empty())
        return false;
    const auto tokens = [&](std::string_view s) {
        // NFKD splits accents from their letters so that they can be deleted. "café" and "cafe"
        // then become equal tokens, nothing differs, and the result is false.
        const icu::UnicodeString bare =
            marks.replaceAll(normalizeWith(&icu::Normalizer2::getNFKDInstance, toU(s)), icu::UnicodeString());
        return codePointTokens(lower(bare), token);
    };
    const auto a = tokens(errorFragment);
    const auto b = tokens(fixedFragment);
    // The empty case covers fragments made of punctuation alone. Tokens are compared by position,
    // so the counts must agree.
    if (a.empty() || a.size() != b.size())
        return false;
    int differing = 0;
    bool edit = false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) {
            ++differing;
            // Holds the verdict of the latest differing pair, which is enough because the result
            // also demands exactly one such pair. "vou a caza" against "vou a casa" gives one pair
            // and one substitution, so true.
            edit = oneEditApart(a[i], b[i]);
        }
    return differing == 1 && edit;
}

bool isDegenerateText(std::string_view text) {
    static const Pattern separators(R"([^\p{L}\p{N}\s]+)");
    static const Pattern token(R"(\S+)");
    // Punctuation becomes a space, so "go, go, go, go" is seen as four equal words.
    const icu::UnicodeString cleaned = separators.replaceAll(lower(toU(text)), icu::UnicodeString(u" "));
    const auto tokens = codePointTokens(cleaned, token);
    const std::size_t n = tokens.size();
    // Short texts are exempt: "no no no" has three tokens and is accepted.
    if (n < 4)
        return false;
    for (std::size_t i = 0; i + 2 < n; ++i)
        if (tokens[i] == tokens[i + 1] && tokens[i] == tokens[i + 2])
            return true;
    for (std::size_t block = 2; block <= 3; ++block)
        for (std::size_t i = 0; i + 2 * block <= n; ++i) {
            bool repeated = true;
            for (std::size_t k = 0; k < block && repeated; ++k)
                repeated = tokens[i + k] == tokens[i + block + k];
            if (repeated)
                return true;
        }
    for (const auto& t : tokens) {
        if (t.size() < 8)
            continue;
        // Within one long token, looks for a chunk of at least four code points followed directly
        // by itself; hence the minimum length of eight above.
        for (std::size_t len = 4; 2 * len <= t.size(); ++len)
            for (std::size_t i = 0; i + 2 * len <= t.size(); ++i) {
                // A token that is exactly one chunk doubled is allowed: "testtest" passes, while
                // "testtesting" is reported.
                if (i == 0 && 2 * len == t.size())
                    continue;
                if (t.compare(i, len, t, i + len, len) == 0)
                    return true;
            }
    }
    return false;
}

std::string stripTrailingFullStops(std::string_view text) {
    static const Pattern stops(R"(\.+\s*$)");
    return fromU(trimSpace(stops.replaceAll(toU(text), icu::UnicodeString())));
}

std::vector<WordSpan> findWords(std::string_view textUtf8) {
    static const Pattern word(R"(\p{L}[\p{L}\p{M}]*(?:['’ʼ\u2010\u2011-]\p{L}[\p{L}\p{M}]*)*)");
    const icu::UnicodeString u = toU(textUtf8);
    std::vector<WordSpan> out;
    auto m = word.matcher(u);
    UErrorCode status = U_ZERO_ERROR;
    while (m->find()) {
        const int32_t start = m->start(status);
        const int32_t end = m->end(status);
        WordSpan span;
        // ICU positions count UTF-16 units, so the text before the match is re-encoded to get a
        // byte offset. In "é um" the second word starts at unit 2 but at byte 3.
        span.begin = fromU(icu::UnicodeString(u, 0, start)).size();
        span.text = fromU(icu::UnicodeString(u, start, end - start));
        span.end = span.begin + span.text.size();
        out.push_back(std::move(span));
    }
    return out;
}

std::string looseForm(std::string_view text) {
    return fromU(
        trimSpace(collapseSpace(lower(normalizeWith(&icu::Normalizer2::getNFKCInstance, toU(text))))));
}

// Punctuation standing alone counts too: "well - done" gives 3, where findWords finds two words.
std::size_t whitespaceWordCount(std::string_view text) {
    static const Pattern token(R"(\S+)");
    return codePointTokens(toU(text), token).size();
}

std::size_t codePoints(std::string_view text) {
    return codePointCount(text);
}

bool hasLineBreak(std::string_view text) {
    return text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos;
}

std::optional<nlohmann::json> validateTeachingNotes(const nlohmann::json& notes, std::string_view incorrect,
                                                    std::string_view correct,
                                                    std::string_view explanationLang, bool full) {
    // One to eight notes are accepted. One bad note from here on rejects the whole list, whereas
    // an unusable example only loses its pair.
    if (!notes.is_array() || notes.empty() || notes.size() > 8)
        return std::nullopt;
    const std::string explBase = baseLanguage(explanationLang);
    nlohmann::json kept = nlohmann::json::array();
    std::string explanations;
    for (const auto& note : notes) {
        if (!note.is_object())
            return std::nullopt;
        // A missing key yields JSON null, so the string test below handles missing and wrongly
        // typed members alike.
        const auto original = note.value("original", nlohmann::json());
        const auto fixed = note.value("fixed", nlohmann::json());
        const auto explanation = note.value("explanation", nlohmann::json());
        if (!original.is_string() || !fixed.is_string() || !explanation.is_string())
            return std::nullopt;
        const std::string o = original.get<std::string>();
        const std::string f = fixed.get<std::string>();
        const std::string e = trim(explanation.get<std::string>());
        if (utf16Length(o) > 500 || utf16Length(f) > 500 || e.empty())
            return std::nullopt;
        // Each fragment must occur in its own sentence, and a pair that text::sameWords treats as
        // equal explains no change.
        if (!containsFragment(incorrect, o) || !containsFragment(correct, f) || text::sameWords(o, f))
            return std::nullopt;
        if (full) {
            if (utf16Length(e) > 400 || !endsAsSentence(e) || sentenceCount(e) > 2)
                return std::nullopt;
            // A wrongly typed example rejects the list, although a string that is merely unusable
            // is dropped later.
            for (const char* key : {"example", "exampleTranslation"})
                if (note.contains(key) && !note[key].is_null() && !note[key].is_string())
                    return std::nullopt;
        }
        // Built afresh, so keys other than those copied here do not reach the result.
        nlohmann::json clean = {{"original", o}, {"fixed", f}, {"explanation", e}};
        const auto example = note.value("example", nlohmann::json());
        const auto exampleTranslation = note.value("exampleTranslation", nlohmann::json());
        // Example and translation are kept only as a pair. Only the translation has its language
        // checked.
        if (usableExample(example) && usableExample(exampleTranslation) &&
            languageIsOrUnknown(exampleTranslation.get<std::string>(), explBase)) {
            clean["example"] = trim(example.get<std::string>());
            clean["exampleTranslation"] = trim(exampleTranslation.get<std::string>());
        }
        if (!explanations.empty())
            explanations += "\n";
        explanations += e;
        kept.push_back(std::move(clean));
    }
    // The language is tested once on all explanations joined, which gives detection more text than
    // a single short note would.
    if (!languageIsOrUnknown(explanations, explBase))
        return std::nullopt;
    return kept;
}

std::string baseLanguage(std::string_view code) {
    // Without a hyphen, find returns npos and the whole code is kept.
    return std::string(code.substr(0, code.find('-')));
}

std::string itemKey(std::string_view text) {
    // No Unicode normalisation is called here, unlike in looseForm, so the two forms can differ
    // for the same text.
    return fromU(lower(collapseSpace(trimSpace(toU(text)))));
}

std::string stringMember(const nlohmann::json& object, const char* key) {
    // The contains test must come before the lookup, since operator[] on a const object requires
    // the key to exist.
    return object.is_object() && object.contains(key) && object[key].is_string()
               ? object[key].get<std::string>()
               : std::string();
}

} // namespace lumetra::practice
