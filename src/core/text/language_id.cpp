#include "core/text/language_id.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio> // before the CLD2 header, which uses it without including it
#include <fstream>
#include <map>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>
#include <unordered_map>

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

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

// The languages the application maps, with the fingerprint files and the CLD2 languages that describe
// each. Where two files describe one language (Norwegian Bokmål/Nynorsk, simplified/traditional
// Chinese) the closer one counts. CLD2 reads much European Portuguese as Galician, a language the
// application does not map; that reading counts for Portuguese.
struct LanguageEntry {
    const char* code;
    ScriptGroup script;
    std::array<const char*, 2> files;
    std::array<CLD2::Language, 2> cld;
};

constexpr CLD2::Language kNone = CLD2::UNKNOWN_LANGUAGE;

constexpr LanguageEntry kLanguages[] = {
    {"eng", ScriptGroup::Latin, {"en.lm", nullptr}, {CLD2::ENGLISH, kNone}},
    {"rus", ScriptGroup::Cyrillic, {"ru.lm", nullptr}, {CLD2::RUSSIAN, kNone}},
    {"spa", ScriptGroup::Latin, {"es.lm", nullptr}, {CLD2::SPANISH, kNone}},
    {"fra", ScriptGroup::Latin, {"fr.lm", nullptr}, {CLD2::FRENCH, kNone}},
    {"deu", ScriptGroup::Latin, {"de.lm", nullptr}, {CLD2::GERMAN, kNone}},
    {"ita", ScriptGroup::Latin, {"it.lm", nullptr}, {CLD2::ITALIAN, kNone}},
    {"por", ScriptGroup::Latin, {"pt.lm", nullptr}, {CLD2::PORTUGUESE, CLD2::GALICIAN}},
    {"jpn", ScriptGroup::Cjk, {"ja.lm", nullptr}, {CLD2::JAPANESE, kNone}},
    {"zho", ScriptGroup::Cjk, {"zh-Hans.lm", "zh-Hant.lm"}, {CLD2::CHINESE, CLD2::CHINESE_T}},
    {"kor", ScriptGroup::Hangul, {"ko.lm", nullptr}, {CLD2::KOREAN, kNone}},
    {"ara", ScriptGroup::Arabic, {"ar.lm", nullptr}, {CLD2::ARABIC, kNone}},
    {"hin", ScriptGroup::Devanagari, {"hi.lm", nullptr}, {CLD2::HINDI, kNone}},
    {"tur", ScriptGroup::Latin, {"tr.lm", nullptr}, {CLD2::TURKISH, kNone}},
    {"pol", ScriptGroup::Latin, {"pl.lm", nullptr}, {CLD2::POLISH, kNone}},
    {"nld", ScriptGroup::Latin, {"nl.lm", nullptr}, {CLD2::DUTCH, kNone}},
    {"ukr", ScriptGroup::Cyrillic, {"uk.lm", nullptr}, {CLD2::UKRAINIAN, kNone}},
    {"ces", ScriptGroup::Latin, {"cs.lm", nullptr}, {CLD2::CZECH, kNone}},
    {"ron", ScriptGroup::Latin, {"ro.lm", nullptr}, {CLD2::ROMANIAN, kNone}},
    {"ell", ScriptGroup::Greek, {"el.lm", nullptr}, {CLD2::GREEK, kNone}},
    {"hun", ScriptGroup::Latin, {"hu.lm", nullptr}, {CLD2::HUNGARIAN, kNone}},
    {"swe", ScriptGroup::Latin, {"sv.lm", nullptr}, {CLD2::SWEDISH, kNone}},
    {"dan", ScriptGroup::Latin, {"da.lm", nullptr}, {CLD2::DANISH, kNone}},
    {"fin", ScriptGroup::Latin, {"fi.lm", nullptr}, {CLD2::FINNISH, kNone}},
    {"nor", ScriptGroup::Latin, {"nb.lm", "nn.lm"}, {CLD2::NORWEGIAN, CLD2::NORWEGIAN_N}},
    {"vie", ScriptGroup::Latin, {"vi.lm", nullptr}, {CLD2::VIETNAMESE, kNone}},
    {"tha", ScriptGroup::Thai, {"th.lm", nullptr}, {CLD2::THAI, kNone}},
    {"ind", ScriptGroup::Latin, {"id.lm", nullptr}, {CLD2::INDONESIAN, kNone}},
    {"msa", ScriptGroup::Latin, {"ms.lm", nullptr}, {CLD2::MALAY, kNone}},
    {"cat", ScriptGroup::Latin, {"ca.lm", nullptr}, {CLD2::CATALAN, kNone}},
    {"heb", ScriptGroup::Hebrew, {"he.lm", nullptr}, {CLD2::HEBREW, kNone}},
    {"fas", ScriptGroup::Arabic, {"fa.lm", nullptr}, {CLD2::PERSIAN, kNone}},
};

// The fingerprints hold the 400 most frequent n-grams; a missing one costs as much as the worst rank.
constexpr int kMaxNgrams = 400;
constexpr int kMissingPenalty = 400;
constexpr int kMaxNgramChars = 5;
constexpr std::size_t kMinLetters = 3;

// The fingerprint distance per n-gram of the text that costs a factor e in likelihood. Within one
// script the true language is usually a few points per n-gram ahead of its neighbours, so a
// neighbour stays plausible only when the two are nearly tied.
constexpr double kGapPerFactorE = 6.0;
// The likelihood factor of a language CLD2 did not name, when CLD2 calls its answer reliable and
// when it does not. Reliable answers are right nearly always on everyday text, but on short
// text CLD2 is sometimes sure of a wrong neighbour; a clear fingerprint lead then still wins.
constexpr double kUnnamedByReliableCld = 0.015;
constexpr double kUnnamedByUnsureCld = 0.5;

// On a short text (up to this many letters) a close neighbour of the best reading stays plausible when its
// likelihood is at least kShortNeighbourFloor of the best: a sentence or two of everyday words does not
// tell Spanish from Catalan or Russian from Ukrainian, and the learner's profile then decides.
constexpr std::size_t kShortTextLetters = 32;
constexpr double kShortNeighbourFloor = 0.02;

// Languages that share most of their everyday short words (of those with fingerprints).
bool closeNeighbours(std::string_view a, std::string_view b) {
    static constexpr std::string_view groups[][3] = {
        {"spa", "cat", ""}, {"por", "cat", ""}, {"rus", "ukr", ""}, {"dan", "nor", "swe"}, {"msa", "ind", ""},
    };
    for (const auto& group : groups) {
        const auto in = [&group](std::string_view code) {
            return std::find(std::begin(group), std::end(group), code) != std::end(group);
        };
        if (a != b && in(a) && in(b))
            return true;
    }
    return false;
}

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

// CLD2's reading of the whole text: up to three languages with their shares of the text.
struct CldReading {
    std::array<CLD2::Language, 3> languages{kNone, kNone, kNone};
    std::array<int, 3> percents{0, 0, 0};
    bool reliable = false;

    bool reliableTopIs(const std::array<CLD2::Language, 2>& codes) const {
        return reliable && languages[0] != kNone &&
               std::find(codes.begin(), codes.end(), languages[0]) != codes.end();
    }

    double factorFor(const std::array<CLD2::Language, 2>& codes) const {
        int percent = 0;
        for (std::size_t i = 0; i < languages.size(); ++i)
            if (languages[i] != kNone && std::find(codes.begin(), codes.end(), languages[i]) != codes.end())
                percent += percents[i];
        const double unnamed = reliable ? kUnnamedByReliableCld : kUnnamedByUnsureCld;
        return std::max(percent / 100.0, unnamed);
    }
};

CldReading readWithCld(std::string_view text) {
    CldReading r;
    const CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    double normalized[3];
    int textBytes = 0;
    int validPrefix = 0;
    CLD2::ExtDetectLanguageSummaryCheckUTF8(text.data(), static_cast<int>(text.size()), true, &hints, 0,
                                            r.languages.data(), r.percents.data(), normalized, nullptr,
                                            &textBytes, &r.reliable, &validPrefix);
    if (validPrefix < static_cast<int>(text.size()))
        r.reliable = false; // it stopped at a broken byte: only the fingerprints saw the rest
    return r;
}

} // namespace

struct LanguageIdentifier::Data {
    struct Language {
        std::string code;
        ScriptGroup script;
        std::array<CLD2::Language, 2> cld;
        std::vector<Fingerprint> fingerprints;
    };
    std::vector<Language> languages;
};

LanguageIdentifier::LanguageIdentifier(const std::filesystem::path& fingerprintDir)
    : data_(std::make_unique<Data>()) {
    for (const auto& entry : kLanguages) {
        Data::Language lang{entry.code, entry.script, entry.cld, {}};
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
    const long dMax = long(ngrams.size()) * kMissingPenalty;
    const CldReading cld = readWithCld(text);
    struct Scored {
        std::string code;
        std::array<CLD2::Language, 2> cld;
        long distance;
        double logLikelihood;
    };
    std::vector<Scored> scored;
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
        if (best < dMax) // a language sharing no n-gram with the text is no candidate
            scored.push_back({lang.code, lang.cld, best, std::log(cld.factorFor(lang.cld))});
    }
    if (scored.empty())
        return {};

    long dMin = scored.front().distance;
    for (const auto& s : scored)
        dMin = std::min(dMin, s.distance);
    double bestLog = -INFINITY;
    std::string bestCode;
    for (auto& s : scored) {
        s.logLikelihood -= double(s.distance - dMin) / double(ngrams.size()) / kGapPerFactorE;
        if (s.logLikelihood > bestLog) {
            bestLog = s.logLikelihood;
            bestCode = s.code;
        }
    }
    const bool shortText = letters.letterCount <= kShortTextLetters;
    // CLD2's reliable reading stays plausible even when the fingerprints disagree: on a short text a name
    // or two can mislead them ("Hi Maria, see you at 5!" reads as Indonesian to them).
    const double plausible = 1.0 - kLanguageScoreWindow;
    struct Ranked {
        LanguageCandidate candidate;
        double likelihood; // before lifting: orders the candidates lifted to the window's edge
    };
    std::vector<Ranked> ranked;
    for (const auto& s : scored) {
        const double likelihood = std::exp(s.logLikelihood - bestLog);
        double score = likelihood;
        if (score < plausible && cld.reliableTopIs(s.cld))
            score = plausible;
        if (score < plausible && shortText && score >= kShortNeighbourFloor &&
            closeNeighbours(bestCode, s.code))
            score = plausible;
        if (score >= plausible - 1e-9)
            ranked.push_back({{s.code, score}, likelihood});
    }
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.candidate.score != b.candidate.score)
            return a.candidate.score > b.candidate.score;
        return a.likelihood != b.likelihood ? a.likelihood > b.likelihood
                                            : a.candidate.code < b.candidate.code;
    });
    std::vector<LanguageCandidate> out;
    for (auto& r : ranked)
        out.push_back(std::move(r.candidate));
    return out;
}

std::vector<LanguageCandidate> identifyLanguage(std::string_view text) {
    return LanguageIdentifier::installed().identify(text);
}

} // namespace lumetra::text
