#pragma once
// Language identification by ranked character n-grams (1 to 5 characters) compared with the
// fingerprints installed by libexttextcat-data, limited to the languages the application maps and to
// the text's dominant script.
//
// Why this and not a single-answer detector: callers need every plausible language with a comparable
// score (the 0.15 window), which a detector that reports one language for short text cannot give.
// Scoring is the classic out-of-place distance d, normalised per text as
// s = 1 - (d - d_min) / (N * P - d_min), N = the text's distinct n-grams, P = the missing-n-gram
// penalty. Ukrainian and Russian are told apart first by the letters only one of them uses.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::text {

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

    // Candidates best first, or empty when undetermined (too few letters, no letters, a script none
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
