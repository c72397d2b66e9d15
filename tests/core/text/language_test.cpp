#include "core/text/language_id.hpp"
#include "core/text/language_match.hpp"
#include "core/base/text.hpp"
#include "support/test_support.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <sstream>

namespace lumetra::text {
namespace {

// ---- Identifier on the installed fingerprints ---------------------------------------------

struct Sentence {
    std::string lang; // base code
    std::string text;
};

std::vector<Sentence> loadSentences() {
    std::istringstream in(
        test::readFile(test::sourceDir() + "/tests/core/text/data/language_sentences.tsv"));
    std::vector<Sentence> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto tab = line.find('\t');
        out.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return out;
}

const std::vector<std::string> kAll = {"en", "ru", "pt", "es", "de", "fr", "nl", "it", "uk", "pl"};
// The languages a profile can have; the detector must be dependable on these.
const std::vector<std::string> kProfile = {"en", "ru", "pt", "es", "de", "fr", "nl"};

TEST(LanguageIdentifier, LoadsTheMappedLanguages) {
    const auto langs = LanguageIdentifier::installed().languages();
    for (const char* code :
         {"eng", "rus", "ukr", "por", "spa", "deu", "fra", "nld", "ita", "pol", "nor", "zho"})
        EXPECT_NE(std::find(langs.begin(), langs.end(), code), langs.end()) << code;
    for (const auto& code : langs)
        EXPECT_TRUE(baseCodeForIdentifierCode(code)) << code << " is not a language the application maps";
}

TEST(LanguageIdentifier, AccuracyOnEverydaySentences) {
    const auto sentences = loadSentences();
    ASSERT_GE(sentences.size(), 100u);
    struct Tally {
        int total = 0, top1 = 0, window = 0, long40 = 0, long40Top1 = 0;
    };
    std::map<std::string, Tally> tally;
    for (const auto& s : sentences) {
        const std::size_t len = utf16Length(s.text);
        ASSERT_GE(len, 20u) << s.text;
        ASSERT_LE(len, 120u) << s.text;
        const auto candidates = identifyLanguage(s.text);
        ASSERT_FALSE(candidates.empty()) << s.text;
        EXPECT_DOUBLE_EQ(candidates.front().score, 1.0);
        for (std::size_t i = 1; i < candidates.size(); ++i) {
            EXPECT_LE(candidates[i].score, candidates[i - 1].score);
            EXPECT_GE(candidates[i].score, 0.0);
        }
        auto& t = tally[s.lang];
        const auto top = baseCodeForIdentifierCode(candidates.front().code);
        const bool hit = top == s.lang;
        const auto ranked = matchProfileLanguage(s.text, {s.lang});
        const bool inWindow =
            std::find(ranked.ranked.begin(), ranked.ranked.end(), s.lang) != ranked.ranked.end();
        ++t.total;
        t.top1 += hit;
        t.window += inWindow;
        if (len >= 40) {
            ++t.long40;
            t.long40Top1 += hit;
        }
        if (!hit)
            std::cout << "  miss " << s.lang << " -> " << top.value_or("?")
                      << (inWindow ? " (in window)" : "") << ": " << s.text << "\n";
    }
    int profileLong = 0, profileLongTop1 = 0, all = 0, allWindow = 0;
    for (const auto& lang : kAll) {
        const Tally& t = tally[lang];
        std::cout << "  " << lang << ": top-1 " << t.top1 << "/" << t.total << ", 40+ chars " << t.long40Top1
                  << "/" << t.long40 << ", within window " << t.window << "/" << t.total << "\n";
        ASSERT_GE(t.total, 10) << lang;
        // A detector that is broken for one language (lost fingerprint, wrong script) fails here.
        EXPECT_GE(t.top1 * 10, t.total * 6) << lang;
        all += t.total;
        allWindow += t.window;
        if (std::find(kProfile.begin(), kProfile.end(), lang) != kProfile.end()) {
            profileLong += t.long40;
            profileLongTop1 += t.long40Top1;
        }
    }
    EXPECT_GE(profileLongTop1 * 100, profileLong * 90)
        << "top-1 on 40+ character sentences, profile languages";
    EXPECT_GE(allWindow * 100, all * 95) << "true language within the window";
}

TEST(LanguageIdentifier, UndeterminedAndScripts) {
    EXPECT_TRUE(identifyLanguage("").empty());
    EXPECT_TRUE(identifyLanguage("12345 67890 !!! ??? ... 2024-01-01").empty());
    EXPECT_TRUE(identifyLanguage("ok").empty());
    EXPECT_TRUE(identifyLanguage("Բարև ձեզ, ինչպես եք այսօր").empty())
        << "no mapped language writes Armenian";

    const auto cyr = identifyLanguage("Мы будем рады видеть вас на празднике");
    ASSERT_FALSE(cyr.empty());
    for (const auto& c : cyr)
        EXPECT_TRUE(c.code == "rus" || c.code == "ukr") << c.code;

    const auto greek = identifyLanguage("Καλημέρα, τι κάνεις σήμερα;");
    ASSERT_EQ(greek.size(), 1u);
    EXPECT_EQ(greek[0], (LanguageCandidate{"ell", 1.0}));

    // Other scripts: the best candidate among the languages that write them.
    const std::pair<const char*, const char*> scripts[] = {
        {"今日はとても暑いので、家で映画を見ます。", "jpn"},
        {"我们明天早上去公园散步吧。", "zho"},
        {"오늘 날씨가 정말 좋네요, 산책하러 갈까요?", "kor"},
        {"أريد أن أشرب فنجان قهوة في الصباح", "ara"},
        {"من فردا صبح به دانشگاه می‌روم", "fas"},
        {"मैं कल सुबह बाज़ार जाऊँगा।", "hin"},
        {"Hôm nay trời đẹp quá, chúng ta đi dạo nhé.", "vie"}};
    for (const auto& [text, code] : scripts) {
        const auto r = identifyLanguage(text);
        ASSERT_FALSE(r.empty()) << text;
        EXPECT_EQ(r.front().code, code) << text;
    }

    // A Latin brand name inside Russian text does not switch the script.
    const auto mixed = identifyLanguage("Я купил новый iPhone вчера вечером в магазине");
    ASSERT_FALSE(mixed.empty());
    EXPECT_EQ(mixed.front().code, "rus");
}

TEST(LanguageIdentifier, UkrainianRussianLetters) {
    struct Case {
        const char* text;
        const char* best;
        const char* absent;
    };
    const Case table[] = {
        {"Він читає книжку", "ukr", "rus"}, // і
        {"Моє ґанок старе", "ukr", "rus"},  // є ґ
        {"Мы съели всё", "rus", "ukr"},     // ы ъ ё
        {"Это наш дом", "rus", "ukr"},      // э
    };
    for (const auto& c : table) {
        const auto r = identifyLanguage(c.text);
        ASSERT_FALSE(r.empty()) << c.text;
        EXPECT_EQ(r.front().code, c.best) << c.text;
        for (const auto& cand : r)
            EXPECT_NE(cand.code, c.absent) << c.text;
    }
    // Both kinds of letters: neither is ruled out.
    EXPECT_EQ(identifyLanguage("Він сказав: это всё").size(), 2u);
}

TEST(LanguageIdentifier, MissingFingerprintsMeanUndetermined) {
    test::ScratchDir dir;
    const LanguageIdentifier empty(dir.path());
    EXPECT_TRUE(empty.languages().empty());
    EXPECT_TRUE(empty.identify("This is a perfectly ordinary English sentence.").empty());
}

TEST(LanguageIdentifier, OwnFingerprints) {
    // Tiny made-up fingerprints: the closer ranking wins, scores are normalised, and a language
    // sharing no n-gram with the text is no candidate.
    test::ScratchDir dir;
    test::writeFile(dir.file("en.lm"), "_\t 9\na\t 8\nb\t 7\n_a\t 6\n");
    test::writeFile(dir.file("de.lm"), "x\t 9\nb\n_x\n");
    test::writeFile(dir.file("fr.lm"), "zzz\n");
    const LanguageIdentifier id(dir.path());
    EXPECT_EQ(id.languages(), (std::vector<std::string>{"eng", "fra", "deu"}));
    const auto r = id.identify("aaa ab");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], (LanguageCandidate{"eng", 1.0}));
    EXPECT_EQ(r[1].code, "deu");
    EXPECT_GT(r[1].score, 0.0);
    EXPECT_LT(r[1].score, 1.0);
}

// ---- The wrappers -------------------------------------------------------------------------

using Cands = std::vector<LanguageCandidate>;

TEST(DetectExpectedLanguage, Rules) {
    const Cands c = {{"xxx", 1.0}, {"por", 0.95}, {"spa", 0.86}, {"glg", 0.85}, {"ita", 0.7}};
    struct Case {
        const char* name;
        Cands candidates;
        std::optional<std::string_view> expected;
        std::optional<std::string> result;
    };
    const Case table[] = {
        {"unmapped best is dropped", c, std::nullopt, "pt"},
        {"expected within window of best mapped", c, "es", "es"},
        {"expected regional code", c, "es-MX", "es"},
        {"expected outside window", c, "it", "pt"},
        {"expected absent", c, "de", "pt"},
        {"undetermined", {}, "pt", std::nullopt},
        {"nothing maps", {{"xxx", 1.0}, {"yyy", 0.9}}, "pt", std::nullopt},
        {"window edge is inside", {{"eng", 1.0}, {"deu", 0.85}}, "de", "de"},
    };
    for (const auto& t : table)
        EXPECT_EQ(detectExpectedLanguage(t.candidates, t.expected), t.result) << t.name;
}

TEST(MatchProfileLanguage, Rules) {
    struct Case {
        const char* name;
        Cands candidates;
        std::vector<std::string> allowed;
        ProfileLanguageMatch result;
    };
    const Case table[] = {
        {"best allowed",
         {{"por", 1.0}, {"spa", 0.9}, {"ita", 0.5}},
         {"pt", "en"},
         {"pt", {"pt", "es"}, true}},
        {"second in window allowed",
         {{"por", 1.0}, {"spa", 0.9}, {"ita", 0.5}},
         {"es"},
         {"es", {"pt", "es"}, true}},
        {"allowed only outside window", {{"por", 1.0}, {"ita", 0.5}}, {"it"}, {std::nullopt, {"pt"}, true}},
        {"not present", {{"por", 1.0}, {"ita", 0.5}}, {"de"}, {std::nullopt, {"pt"}, false}},
        {"ranking stops at first outside",
         {{"eng", 1.0}, {"nld", 0.9}, {"deu", 0.8}},
         {"de"},
         {std::nullopt, {"en", "nl"}, true}},
        {"repeats once", {{"nor", 1.0}, {"nor", 0.95}, {"dan", 0.9}}, {"da"}, {"da", {"no", "da"}, true}},
        {"unmapped ignored", {{"glg", 1.0}, {"por", 0.7}, {"spa", 0.6}}, {"es"}, {"es", {"pt", "es"}, true}},
        {"undetermined", {}, {"de"}, {std::nullopt, {}, true}},
        {"regional allowed code", {{"por", 1.0}}, {"pt-BR"}, {"pt", {"pt"}, true}},
    };
    for (const auto& t : table)
        EXPECT_EQ(matchProfileLanguage(t.candidates, t.allowed), t.result) << t.name;
}

TEST(MatchProfileLanguage, ShortTextNeverDecides) {
    // Under 20 characters after trimming, in a language the profile does not have.
    const std::string text = "  Ich bin sehr müde  ";
    ASSERT_EQ(utf16Length(trim(text)), 17u);
    const std::string nineteen = "Das ist mein Hund!!";
    ASSERT_EQ(utf16Length(nineteen), 19u);
    for (const auto& t : {text, nineteen}) {
        EXPECT_EQ(matchProfileLanguage(t, {"ru"}), (ProfileLanguageMatch{std::nullopt, {}, true})) << t;
        EXPECT_EQ(detectExpectedLanguage(t, "ru"), std::nullopt) << t;
    }
    const std::string twenty = "Das ist mein Hund!!!";
    EXPECT_EQ(matchProfileLanguage(twenty, {"ru"}).present, false);
}

TEST(MatchProfileLanguage, RealTexts) {
    const auto m = matchProfileLanguage("Ontem à noite ficámos em casa a ver um filme.", {"en", "pt"});
    EXPECT_EQ(m.matched, "pt");
    EXPECT_TRUE(m.present);
    EXPECT_EQ(detectExpectedLanguage("Wir haben gestern Abend zusammen Pizza gegessen."), "de");
    EXPECT_EQ(detectExpectedLanguage("Я забыл зонт дома, а на улице пошёл дождь.", "uk"), "ru");
}

} // namespace
} // namespace lumetra::text
