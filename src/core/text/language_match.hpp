#pragma once
// The learner's text checked against the languages of their profiles.
#include "core/text/language_id.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::text {

// ISO 639-3 identifier code -> profile base code (ISO 639-1); nothing for languages not handled.
std::optional<std::string> baseCodeForIdentifierCode(std::string_view iso3);

// Texts shorter than this (trimmed, UTF-16 units) are never judged: too little to tell.
inline constexpr std::size_t kMinIdentifiableLength = 20;

// The detected base code, preferring `expected` when it is about as likely as the best.
std::optional<std::string> detectExpectedLanguage(std::string_view text,
                                                  std::optional<std::string_view> expected = std::nullopt);

struct ProfileLanguageMatch {
    std::optional<std::string> matched; // first allowed code in `ranked`
    std::vector<std::string> ranked;    // base codes within the window of the best, best first
    bool present = true;                // any allowed language among all candidates
    bool operator==(const ProfileLanguageMatch&) const = default;
};

// allowed: base codes ("pt"); a regional code ("pt-BR") counts as its base.
ProfileLanguageMatch matchProfileLanguage(std::string_view text, const std::vector<std::string>& allowed);

// The same rules over identifier candidates already computed for a text of sufficient length
// (an empty list means undetermined).
std::optional<std::string> detectExpectedLanguage(const std::vector<LanguageCandidate>& candidates,
                                                  std::optional<std::string_view> expected);
ProfileLanguageMatch matchProfileLanguage(const std::vector<LanguageCandidate>& candidates,
                                          const std::vector<std::string>& allowed);

} // namespace lumetra::text
