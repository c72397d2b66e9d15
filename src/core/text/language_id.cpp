#include "core/text/language_id.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>
#include <unordered_map>

namespace lumetra::text {

namespace {

// Scripts as far as telling languages apart needs: Chinese and Japanese share one group because
// Japanese mixes Han with kana.
enum class ScriptGroup { None, Latin, Cyrillic, Greek, Arabic, Hebrew, Devanagari, Thai, Hangul, Cjk, Other };

ScriptGroup scriptGroupOf(UChar32 c) {
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    if (U_FAILURE(status))
        return ScriptGroup::None;
    switch (script) {
    case USCRIPT_COMMON:
    case USCRIPT_INHERITED:
    case USCRIPT_UNKNOWN:
        return ScriptGroup::None;
    case USCRIPT_LATIN:
        return ScriptGroup::Latin;
    case USCRIPT_CYRILLIC:
        return ScriptGroup::Cyrillic;
    case USCRIPT_GREEK:
        return ScriptGroup::Greek;
    case USCRIPT_ARABIC:
        return ScriptGroup::Arabic;
    case USCRIPT_HEBREW:
        return ScriptGroup::Hebrew;
    case USCRIPT_DEVANAGARI:
        return ScriptGroup::Devanagari;
    case USCRIPT_THAI:
        return ScriptGroup::Thai;
    case USCRIPT_HANGUL:
        return ScriptGroup::Hangul;
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
        return ScriptGroup::Cjk;
    default:
        return ScriptGroup::Other;
    }
}

// The languages the application maps, with the fingerprint files that describe each. Where two
// files describe one language (Norwegian Bokmål/Nynorsk, simplified/traditional Chinese) the closer
// one counts.
struct LanguageEntry {
    const char* code;
    ScriptGroup script;
    std::array<const char*, 2> files;
};

constexpr LanguageEntry kLanguages[] = {
    {"eng", ScriptGroup::Latin, {"en.lm", nullptr}},
    {"rus", ScriptGroup::Cyrillic, {"ru.lm", nullptr}},
    {"spa", ScriptGroup::Latin, {"es.lm", nullptr}},
    {"fra", ScriptGroup::Latin, {"fr.lm", nullptr}},
    {"deu", ScriptGroup::Latin, {"de.lm", nullptr}},
    {"ita", ScriptGroup::Latin, {"it.lm", nullptr}},
    {"por", ScriptGroup::Latin, {"pt.lm", nullptr}},
    {"jpn", ScriptGroup::Cjk, {"ja.lm", nullptr}},
    {"zho", ScriptGroup::Cjk, {"zh-Hans.lm", "zh-Hant.lm"}},
    {"kor", ScriptGroup::Hangul, {"ko.lm", nullptr}},
    {"ara", ScriptGroup::Arabic, {"ar.lm", nullptr}},
    {"hin", ScriptGroup::Devanagari, {"hi.lm", nullptr}},
    {"tur", ScriptGroup::Latin, {"tr.lm", nullptr}},
    {"pol", ScriptGroup::Latin, {"pl.lm", nullptr}},
    {"nld", ScriptGroup::Latin, {"nl.lm", nullptr}},
    {"ukr", ScriptGroup::Cyrillic, {"uk.lm", nullptr}},
    {"ces", ScriptGroup::Latin, {"cs.lm", nullptr}},
    {"ron", ScriptGroup::Latin, {"ro.lm", nullptr}},
    {"ell", ScriptGroup::Greek, {"el.lm", nullptr}},
    {"hun", ScriptGroup::Latin, {"hu.lm", nullptr}},
    {"swe", ScriptGroup::Latin, {"sv.lm", nullptr}},
    {"dan", ScriptGroup::Latin, {"da.lm", nullptr}},
    {"fin", ScriptGroup::Latin, {"fi.lm", nullptr}},
    {"nor", ScriptGroup::Latin, {"nb.lm", "nn.lm"}},
    {"vie", ScriptGroup::Latin, {"vi.lm", nullptr}},
    {"tha", ScriptGroup::Thai, {"th.lm", nullptr}},
    {"ind", ScriptGroup::Latin, {"id.lm", nullptr}},
    {"msa", ScriptGroup::Latin, {"ms.lm", nullptr}},
    {"cat", ScriptGroup::Latin, {"ca.lm", nullptr}},
    {"heb", ScriptGroup::Hebrew, {"he.lm", nullptr}},
    {"fas", ScriptGroup::Arabic, {"fa.lm", nullptr}},
};

// The fingerprints hold the 400 most frequent n-grams; a missing one costs as much as the worst rank.
constexpr int kMaxNgrams = 400;
constexpr int kMissingPenalty = 400;
constexpr int kMaxNgramChars = 5;
constexpr std::size_t kMinLetters = 3;

using Fingerprint = std::unordered_map<std::string, int>; // n-gram -> rank

Fingerprint readFingerprint(const std::filesystem::path& file) {
    Fingerprint fp;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    int rank = 0;
    while (rank < kMaxNgrams && std::getline(in, line)) {
        const auto tab = line.find('\t');
        std::string ngram = line.substr(0, tab);
        while (!ngram.empty() && (ngram.back() == '\r' || ngram.back() == ' '))
            ngram.pop_back();
        if (ngram.empty())
            continue;
        if (fp.emplace(std::move(ngram), rank).second)
            ++rank;
    }
    return fp;
}

struct Letters {
    std::string prepared; // words between '_' marks, as the fingerprints were made
    ScriptGroup dominant = ScriptGroup::None;
    std::size_t letterCount = 0;
    bool ukrainianOnly = false; // і ї є ґ
    bool russianOnly = false;   // ы э ъ ё
};

Letters prepare(std::string_view text) {
    Letters out;
    std::map<ScriptGroup, std::size_t> perScript;
    out.prepared.push_back('_');
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < n) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, n, c);
        // Blanks, digits and broken bytes separate words; the underscore is the fingerprints' own mark.
        if (c < 0 || u_isUWhiteSpace(c) || u_isdigit(c) || c == '_') {
            if (out.prepared.back() != '_')
                out.prepared.push_back('_');
            continue;
        }
        out.prepared.append(text.substr(std::size_t(start), std::size_t(i - start)));
        if (u_isalpha(c)) {
            ++out.letterCount;
            const ScriptGroup g = scriptGroupOf(c);
            if (g != ScriptGroup::None)
                ++perScript[g];
            switch (u_tolower(c)) {
            case U'і':
            case U'ї':
            case U'є':
            case U'ґ':
                out.ukrainianOnly = true;
                break;
            case U'ы':
            case U'э':
            case U'ъ':
            case U'ё':
                out.russianOnly = true;
                break;
            default:
                break;
            }
        }
    }
    if (out.prepared.back() != '_')
        out.prepared.push_back('_');
    std::size_t best = 0;
    for (const auto& [g, count] : perScript)
        if (count > best) {
            best = count;
            out.dominant = g;
        }
    return out;
}

// The input's n-grams ranked by frequency (ties by text, so results are reproducible). An n-gram may
// begin or end with the word mark but never spans it.
std::vector<std::string> rankedNgrams(const std::string& prepared) {
    std::unordered_map<std::string, int> counts;
    const auto* bytes = reinterpret_cast<const uint8_t*>(prepared.data());
    const auto n = static_cast<int32_t>(prepared.size());
    int32_t pos = 0;
    while (pos < n) {
        int32_t end = pos;
        for (int len = 1; len <= kMaxNgramChars && end < n; ++len) {
            const bool atMark = prepared[std::size_t(end)] == '_';
            U8_FWD_1(bytes, end, n);
            ++counts[prepared.substr(std::size_t(pos), std::size_t(end - pos))];
            if (atMark && len > 1)
                break;
        }
        U8_FWD_1(bytes, pos, n);
    }
    std::vector<std::pair<std::string, int>> sorted(counts.begin(), counts.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    if (sorted.size() > std::size_t(kMaxNgrams))
        sorted.resize(std::size_t(kMaxNgrams));
    std::vector<std::string> ranked;
    ranked.reserve(sorted.size());
    for (auto& [ngram, count] : sorted)
        ranked.push_back(std::move(ngram));
    return ranked;
}

long outOfPlace(const std::vector<std::string>& input, const Fingerprint& fp) {
    long distance = 0;
    for (std::size_t rank = 0; rank < input.size(); ++rank) {
        auto it = fp.find(input[rank]);
        distance += it == fp.end() ? kMissingPenalty : std::labs(long(rank) - long(it->second));
    }
    return distance;
}

} // namespace

struct LanguageIdentifier::Data {
    struct Language {
        std::string code;
        ScriptGroup script;
        std::vector<Fingerprint> fingerprints;
    };
    std::vector<Language> languages;
};

LanguageIdentifier::LanguageIdentifier(const std::filesystem::path& fingerprintDir)
    : data_(std::make_unique<Data>()) {
    for (const auto& entry : kLanguages) {
        Data::Language lang{entry.code, entry.script, {}};
        for (const char* file : entry.files) {
            if (!file)
                continue;
            std::error_code ec;
            const auto path = fingerprintDir / file;
            if (!std::filesystem::is_regular_file(path, ec))
                continue;
            Fingerprint fp = readFingerprint(path);
            if (!fp.empty())
                lang.fingerprints.push_back(std::move(fp));
        }
        if (!lang.fingerprints.empty())
            data_->languages.push_back(std::move(lang));
    }
}

LanguageIdentifier::~LanguageIdentifier() = default;

std::filesystem::path LanguageIdentifier::installedDir() {
    return "/usr/share/libexttextcat";
}

const LanguageIdentifier& LanguageIdentifier::installed() {
    static const LanguageIdentifier identifier(installedDir());
    return identifier;
}

std::vector<std::string> LanguageIdentifier::languages() const {
    std::vector<std::string> codes;
    for (const auto& l : data_->languages)
        codes.push_back(l.code);
    return codes;
}

std::vector<LanguageCandidate> LanguageIdentifier::identify(std::string_view text) const {
    const Letters letters = prepare(text);
    if (letters.letterCount < kMinLetters || letters.dominant == ScriptGroup::None)
        return {};
    // Ukrainian and Russian fingerprints are close; a letter only one of them uses settles it.
    const bool onlyUkrainian = letters.ukrainianOnly && !letters.russianOnly;
    const bool onlyRussian = letters.russianOnly && !letters.ukrainianOnly;

    const std::vector<std::string> ngrams = rankedNgrams(letters.prepared);
    std::vector<std::pair<std::string, long>> distances;
    for (const auto& lang : data_->languages) {
        if (lang.script != letters.dominant)
            continue;
        if ((onlyUkrainian && lang.code == "rus") || (onlyRussian && lang.code == "ukr"))
            continue;
        long best = -1;
        for (const auto& fp : lang.fingerprints) {
            const long d = outOfPlace(ngrams, fp);
            if (best < 0 || d < best)
                best = d;
        }
        distances.emplace_back(lang.code, best);
    }
    if (distances.empty())
        return {};

    long dMin = distances.front().second;
    for (const auto& [code, d] : distances)
        dMin = std::min(dMin, d);
    const long dMax = long(ngrams.size()) * kMissingPenalty;
    if (dMin >= dMax) // not one n-gram in common with any language of the script
        return {};
    std::vector<LanguageCandidate> out;
    out.reserve(distances.size());
    for (const auto& [code, d] : distances)
        if (d < dMax) // a language sharing no n-gram with the text is no candidate
            out.push_back({code, 1.0 - double(d - dMin) / double(dMax - dMin)});
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.score != b.score ? a.score > b.score : a.code < b.code;
    });
    return out;
}

std::vector<LanguageCandidate> identifyLanguage(std::string_view text) {
    return LanguageIdentifier::installed().identify(text);
}

} // namespace lumetra::text
