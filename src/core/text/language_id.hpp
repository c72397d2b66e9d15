#pragma once
// Language identification limited to the languages the application maps and to the text's dominant
// script: the ranked character n-grams (1 to 5 characters) of the fingerprints installed by
// libexttextcat-data, combined with CLD2's reading of the text.
//
// Scores are likelihood-like, so that a language inside the caller's window is a genuinely plausible
// reading: each language's out-of-place distance d, per n-gram of the text, above the best one's
// costs a factor e every kGapPerFactorE points; CLD2's share of the text for the language multiplies
// it, and a language CLD2 did not name gets a small factor (smaller when CLD2 is sure). The best
// candidate scores 1; only candidates within the window of it are returned, and CLD2's reliable reading
// always is (at the window's edge when the fingerprints disagree). Ukrainian and Russian
// are told apart first by the letters only one of them uses.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::text {

// Candidates scoring less than 1 minus this are no plausible reading and are not reported; callers
// treat every reported candidate as about as likely as the best.
inline constexpr double kLanguageScoreWindow = 0.15;

struct LanguageCandidate {
    std::string code; // ISO 639-3, e.g. "por"
    double score;     // 1 for the best candidate, down to 0
    bool operator==(const LanguageCandidate&) const = default;
};

class LanguageIdentifier {
public:
    // Reads the fingerprints from a directory laid out like /usr/share/libexttextcat.
    explicit LanguageIdentifier(const std::filesystem::path& fingerprintDir);
    ~LanguageIdentifier();
    LanguageIdentifier(const LanguageIdentifier&) = delete;
    LanguageIdentifier& operator=(const LanguageIdentifier&) = delete;

    // The installed fingerprints, loaded on first use and shared; never changes afterwards.
    static const LanguageIdentifier& installed();
    static std::filesystem::path installedDir();

    // Plausible candidates best first, or empty when undetermined (too few letters, no letters, a script none
    // of the known languages uses, or no fingerprints available).
    std::vector<LanguageCandidate> identify(std::string_view text) const;

    // ISO 639-3 codes for which a fingerprint was loaded.
    std::vector<std::string> languages() const;

private:
    struct Data;
    std::unique_ptr<Data> data_;
};

// identify() on the installed fingerprints.
std::vector<LanguageCandidate> identifyLanguage(std::string_view text);

} // namespace lumetra::text
