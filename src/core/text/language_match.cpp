/*
 * Turns the identifier's scored candidates into answers about profile languages: which base code a
 * text is in, and whether an allowed one is among its readings. The overloads that take text pass
 * it through identifyLongEnough and hand the list to the overloads that take candidates. Those
 * translate the codes with mapped() and measure the score window from the best candidate that
 * survives. An empty list means undetermined, which gives no code in the first case and a result
 * with present left true in the second.
 */
#include "core/text/language_match.hpp"

#include "core/base/text.hpp"
#include "core/text/language_id.hpp"
#include "core/text/unicode.hpp"

#include <algorithm>
#include <utility>

namespace lumetra::text {

namespace {

// Scores are computed in floating point; a candidate exactly at the window's edge stays inside.
constexpr double kEpsilon = 1e-9;

struct Mapped {
    std::string code;
    double score;
};

// The length test uses the trimmed text, while the identifier receives the text as given. Padding
// therefore cannot lift 19 units of text over the minimum of 20.
std::vector<LanguageCandidate> identifyLongEnough(std::string_view text) {
    const icu::UnicodeString trimmed = detail::trimSpace(detail::toU(text));
    if (static_cast<std::size_t>(trimmed.length()) < kMinIdentifiableLength)
        return {};
    return identifyLanguage(text);
}

// Candidates mapped to base codes (unmapped ones dropped), best first.
std::vector<Mapped> mapped(const std::vector<LanguageCandidate>& candidates) {
    // Dropping a code can lower the best score: with an unmapped candidate at 1 and a mapped one
    // at 0.9, callers measure the window from 0.9 down to 0.75.
    std::vector<Mapped> out;
    for (const auto& c : candidates)
        if (auto base = baseCodeForIdentifierCode(c.code))
            out.push_back({std::move(*base), c.score});
    // Callers take the front as the best and stop at the first score below the window, so they
    // depend on this order. Equal scores keep the identifier's order.
    std::stable_sort(out.begin(), out.end(),
                     [](const Mapped& a, const Mapped& b) { return a.score > b.score; });
    return out;
}

} // namespace

std::optional<std::string> baseCodeForIdentifierCode(std::string_view iso3) {
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"eng", "en"}, {"rus", "ru"}, {"spa", "es"}, {"fra", "fr"}, {"deu", "de"}, {"ita", "it"},
        {"por", "pt"}, {"jpn", "ja"}, {"zho", "zh"}, {"kor", "ko"}, {"ara", "ar"}, {"hin", "hi"},
        {"tur", "tr"}, {"pol", "pl"}, {"nld", "nl"}, {"ukr", "uk"}, {"ces", "cs"}, {"ron", "ro"},
        {"ell", "el"}, {"hun", "hu"}, {"swe", "sv"}, {"dan", "da"}, {"fin", "fi"}, {"nor", "no"},
        {"vie", "vi"}, {"tha", "th"}, {"ind", "id"}, {"msa", "ms"}, {"cat", "ca"}, {"heb", "he"},
        {"fas", "fa"},
    };
    for (const auto& [code, base] : table)
        if (code == iso3)
            return std::string(base);
    return std::nullopt;
}

std::optional<std::string> detectExpectedLanguage(std::string_view text,
                                                  std::optional<std::string_view> expected) {
    return detectExpectedLanguage(identifyLongEnough(text), expected);
}

ProfileLanguageMatch matchProfileLanguage(std::string_view text, const std::vector<std::string>& allowed) {
    return matchProfileLanguage(identifyLongEnough(text), allowed);
}

std::optional<std::string> detectExpectedLanguage(const std::vector<LanguageCandidate>& identified,
                                                  std::optional<std::string_view> expected) {
    const auto candidates = mapped(identified);
    if (candidates.empty())
        return std::nullopt;
    const double best = candidates.front().score;
    if (expected) {
        // With a best score of 1, the expected language is accepted at 0.85 but not at 0.84, where
        // the best candidate's code is returned instead.
        const std::string want = baseOf(*expected);
        for (const auto& c : candidates)
            if (c.code == want && c.score >= best - kLanguageScoreWindow - kEpsilon)
                return want;
    }
    return candidates.front().code;
}

ProfileLanguageMatch matchProfileLanguage(const std::vector<LanguageCandidate>& identified,
                                          const std::vector<std::string>& allowed) {
    const auto candidates = mapped(identified);
    if (candidates.empty())
        return {};
    std::vector<std::string> allowedBase;
    for (const auto& a : allowed)
        allowedBase.push_back(baseOf(a));
    const auto isAllowed = [&](const std::string& code) {
        return std::find(allowedBase.begin(), allowedBase.end(), code) != allowedBase.end();
    };

    ProfileLanguageMatch out;
    // This looks past the window, so present can be true while matched stays empty.
    out.present =
        std::any_of(candidates.begin(), candidates.end(), [&](const Mapped& c) { return isAllowed(c.code); });
    const double best = candidates.front().score;
    for (const auto& c : candidates) {
        if (c.score < best - kLanguageScoreWindow - kEpsilon)
            break;
        if (std::find(out.ranked.begin(), out.ranked.end(), c.code) == out.ranked.end())
            out.ranked.push_back(c.code);
    }
    // The text's ranking decides, not the order of allowed: ranked es, pt with allowed pt, es
    // gives es.
    for (const auto& code : out.ranked)
        if (isAllowed(code)) {
            out.matched = code;
            break;
        }
    return out;
}

} // namespace lumetra::text
