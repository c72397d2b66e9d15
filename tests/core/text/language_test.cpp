/*
 * Checks how a text becomes a language decision. The identifier ranks candidates under
 * three-letter codes, the best scoring 1.0 and the others kept only if close to it. The wrappers
 * turn those into base codes and either match an allowed language, find no match, or report that
 * none is present, which means refusal. The first tests run real sentences on the installed
 * fingerprints, others use a scratch directory, and the rule tables hand ready-made candidates to
 * the wrappers, so they do not depend on the identifier. An undecided text counts as present, so
 * that it is not refused.
 */
#include "core/base/text.hpp"
#include "core/text/language_id.hpp"
#include "core/text/language_match.hpp"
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

// Each line holds a base code, a tab and the sentence; empty lines and lines starting with # are
// skipped. The tab is required: without one, find returns npos, npos + 1 wraps to 0, and both
// fields receive the whole line.
std::vector<Sentence> loadSentences() {
    std::istringstream in(test::readFile(test::sourceDir() + "/tests/core/text/data/language_sentences.tsv"));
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

std::string join(const std::vector<std::string>& parts, const char* sep) {
    std::string out;
    for (const auto& p : parts)
        out += (out.empty() ? "" : sep) + p;
    return out;
}

// The languages a profile can have, all of them kept at once.
const std::vector<std::string> kProfiles = {"en", "ru", "pt", "es", "de", "fr", "nl", "it"};

bool isProfileLanguage(const std::string& lang) {
    return std::find(kProfiles.begin(), kProfiles.end(), lang) != kProfiles.end();
}

TEST(LanguageIdentifier, LoadsTheMappedLanguages) {
    const auto langs = LanguageIdentifier::installed().languages();
    for (const char* code :
         {"eng", "rus", "ukr", "por", "spa", "deu", "fra", "nld", "ita", "pol", "nor", "zho"})
        EXPECT_NE(std::find(langs.begin(), langs.end(), code), langs.end()) << code;
    // The reverse check: a loaded language without a base code could be ranked, but the wrappers
    // would drop it.
    for (const auto& code : langs)
        EXPECT_TRUE(baseCodeForIdentifierCode(code)) << code << " is not a language the application maps";
}

// With every profile language kept, a sentence in one of them is matched to it, and a sentence in
// any other language is refused as a mismatch (no profile language is a plausible reading).
TEST(LanguageIdentifier, ProfileMatchingOnEverydaySentences) {
    const auto sentences = loadSentences();
    ASSERT_GE(sentences.size(), 250u);
    struct Tally {
        int total = 0, right = 0;
    };
    std::map<std::string, Tally> perLanguage;
    std::map<std::pair<bool, bool>, Tally> perBand; // (profile language, 40+ characters)
    Tally shortProfile;                             // 20-30 characters in a profile language
    int shortRefused = 0;
    int longProfile = 0, longProfileNarrow = 0;
    for (const auto& s : sentences) {
        // Length is in UTF-16 units, so a Cyrillic letter counts as one although it takes two
        // bytes in UTF-8. Sentences under 20 are not allowed here because the matcher leaves those
        // undecided.
        const std::size_t len = utf16Length(s.text);
        ASSERT_GE(len, 20u) << s.text;
        ASSERT_LE(len, 120u) << s.text;
        const auto candidates = identifyLanguage(s.text);
        ASSERT_FALSE(candidates.empty()) << s.text;
        EXPECT_DOUBLE_EQ(candidates.front().score, 1.0);
        for (std::size_t i = 1; i < candidates.size(); ++i) {
            EXPECT_LE(candidates[i].score, candidates[i - 1].score);
            // Scores are relative to the best one, so the lowest allowed is 1 minus the window;
            // 1e-9 absorbs rounding at the edge.
            EXPECT_GE(candidates[i].score, 1.0 - kLanguageScoreWindow - 1e-9) << "only plausible readings";
        }
        const bool profile = isProfileLanguage(s.lang);
        const ProfileLanguageMatch m = matchProfileLanguage(s.text, kProfiles);
        // A profile sentence must be matched to its own language. For the others an empty match is
        // not enough: present must be false, as that is what makes it a refusal.
        const bool right = profile ? m.matched == s.lang : !m.present;
        if (profile && len >= 40) {
            ++longProfile;
            longProfileNarrow += m.ranked.size() <= 2;
        }
        for (Tally* t : {&perLanguage[s.lang], &perBand[{profile, len >= 40}]}) {
            ++t->total;
            t->right += right;
        }
        // The lower limit of 20 is asserted above. A sentence here may be wrong without being
        // refused, if another profile language took it, so refusals are counted apart.
        if (profile && len <= 30) {
            ++shortProfile.total;
            shortProfile.right += right;
            shortRefused += !m.present;
        }
        if (!right)
            std::cout << "  wrong " << s.lang << " -> matched " << m.matched.value_or("none") << ", ranked ["
                      << join(m.ranked, ", ") << "]: " << s.text << "\n";
    }
    for (const auto& [band, t] : perBand)
        std::cout << "  " << (band.first ? "profile languages, matched" : "other languages, refused") << ", "
                  << (band.second ? "40+" : "20-39") << " characters: " << t.right << "/" << t.total << "\n";
    std::cout << "  profile languages, matched, 20-30 characters: " << shortProfile.right << "/"
              << shortProfile.total << "\n";
    for (const auto& [lang, t] : perLanguage) {
        // Integer products stand in for the percentage and avoid rounding: with 10 sentences the
        // 75 percent bound is 750, so 7 right (700) fails and 8 (800) passes.
        ASSERT_GE(t.total, 10) << lang;
        // A language the identifier lost (fingerprint, CLD2 mapping, script) fails here.
        EXPECT_GE(t.right * 100, t.total * 75) << lang;
    }
    // The bands are stricter than single languages: out of 20 sentences a profile band needs 19
    // right (95 percent), another band 18 (90 percent).
    for (const auto& [band, t] : perBand) {
        ASSERT_GE(t.total, 20);
        EXPECT_GE(t.right * 100, t.total * (band.first ? 95 : 90))
            << (band.first ? "profile" : "other") << " languages, " << (band.second ? "40+" : "20-39");
    }
    // Short everyday sentences are the common case: never refused as a language no profile has.
    ASSERT_GE(shortProfile.total, 60);
    EXPECT_GE(shortProfile.right * 100, shortProfile.total * 95);
    EXPECT_EQ(shortRefused, 0);
    // Scores that mean something: on a sentence of some length the window is not half the script.
    EXPECT_GE(longProfileNarrow * 100, longProfile * 95) << "at most two plausible readings";
}

// Everyday texts in a profile language with names, numbers, one foreign word or very few words:
// never refused, never moved to another profile.
TEST(LanguageIdentifier, ShortAndMixedTextsKeepTheirProfile) {
    struct Case {
        const char* why;
        const char* lang;
        const char* text;
    };
    const Case table[] = {
        {"foreign names", "en", "I met Joaquín and Françoise at the café."},
        {"numbers and a date", "en", "Order 4471 arrived on 12/03/2024, two days late."},
        {"one foreign word", "en", "Let's grab a croissant before the meeting."},
        {"twenty characters", "en", "Thanks, see you soon"},
        {"greeting with a name", "en", "Hi Maria, see you at 5!"},
        {"brand name", "ru", "Я купил новый iPhone вчера вечером в магазине"},
        {"file name and time", "ru", "Отправь мне файл report_final.docx до 18:00."},
        {"foreign names", "ru", "Вчера Джон и Мария приехали из Лондона."},
        {"English word", "pt", "O João mandou-me um email sobre a reunião de amanhã."},
        {"time and a name", "pt", "Encontramo-nos às 9h30 com o Peter no café."},
        {"English word", "es", "Mañana tengo un meeting con Peter a las 9:30."},
        {"place names", "es", "Vamos de Madrid a Lisboa en tren el lunes."},
        {"foreign names", "de", "Ich habe gestern mit Sarah und Tom telefoniert."},
        {"English word", "de", "Das Meeting ist um 15 Uhr im Büro von Herrn Smith."},
        {"name and time", "fr", "J'ai rendez-vous avec Mr Smith à 14h30 au bureau."},
        {"English word", "fr", "On se voit ce week-end pour le barbecue ?"},
        {"name and time", "nl", "Ik heb om 10:15 een afspraak met Sarah uit Londen."},
        {"English word", "nl", "Morgen hebben we een meeting met het hele team."},
        {"English word and a name", "it", "Domani ho un meeting con Klaus alle 9 in ufficio."},
        {"place names", "it", "Andiamo da Roma a Parigi in treno sabato."},
    };
    for (const auto& c : table) {
        const ProfileLanguageMatch m = matchProfileLanguage(c.text, kProfiles);
        // Checking present alone would miss a text that moved to another profile; checking both
        // also shows in the output whether it was refused or moved.
        EXPECT_TRUE(m.present) << c.why << ": " << c.text;
        EXPECT_EQ(m.matched, c.lang) << c.why << ": " << c.text << " ranked [" << join(m.ranked, ", ") << "]";
    }
}

// What a learner saw go wrong: a neighbour of the text's language taking it over, and languages
// without a profile corrected under whatever profile was active.
TEST(LanguageIdentifier, ForeignTextIsNotTakenForAProfileLanguage) {
    struct Case {
        const char* why;
        const char* text;
        std::vector<std::string> allowed;
    };
    // The allowed list decides as much as the text: German is refused here because only pt is
    // kept, while the same sentence gives de in RealTexts below, where no language is expected.
    const Case refused[] = {
        {"German, only Portuguese kept", "Wir haben gestern Abend zusammen Pizza gegessen.", {"pt"}},
        {"Ukrainian, only Russian kept", "Ми переїхали в нову квартиру минулої весни.", {"ru"}},
        {"Polish", "Wczoraj wieczorem oglądaliśmy film w domu.", kProfiles},
        {"Czech", "Zapomněl jsem si doma deštník a zmokl jsem.", kProfiles},
        {"Swedish", "Jag har inte hunnit läsa ditt meddelande än.", kProfiles},
        {"Turkish", "Hafta sonu çocuklarla göle gidiyoruz.", kProfiles},
        {"Spanish, Portuguese and English kept",
         "Este fin de semana vamos a visitar a mis abuelos.",
         {"pt", "en"}},
    };
    for (const auto& c : refused) {
        const ProfileLanguageMatch m = matchProfileLanguage(c.text, c.allowed);
        EXPECT_FALSE(m.present) << c.why << ": ranked [" << join(m.ranked, ", ") << "]";
        EXPECT_EQ(m.matched, std::nullopt) << c.why;
    }
    // The other direction: Dutch has a profile, and ranked holding nl alone shows that its
    // neighbour German did not even come within the window.
    const auto dutch = matchProfileLanguage("We hebben gisteren de hele dag in de tuin gewerkt.", kProfiles);
    EXPECT_EQ(dutch.ranked, std::vector<std::string>{"nl"});
}

// On a short text a neighbour no profile has does not win over the profile's language; on a longer one the
// neighbour is still told apart and refused.
TEST(LanguageIdentifier, ANeighbourNoProfileHasDoesNotWinOnShortText) {
    struct Case {
        const char* why;
        const char* text;
        std::vector<std::string> allowed;
        std::optional<std::string> matched;
    };
    // The Spanish sentence has 27 characters and the Russian one 29, and both go to the profile's
    // language; the Ukrainian with 43 and the Catalan with 62 are long enough to be told apart.
    const Case table[] = {
        {"Spanish read as Catalan", "Me gusta mucho leer libros.", {"es", "pt"}, "es"},
        {"Russian read as Ukrainian", "Я не могу прийти на праздник.", {"ru"}, "ru"},
        {"Portuguese, short", "Eu gosto muito de ler livros.", {"es", "pt"}, "pt"},
        {"Catalan, a longer text",
         "Aquest cap de setmana anirem a visitar els meus avis al poble.",
         {"es", "pt"},
         std::nullopt},
        {"Ukrainian, a longer text", "Ми переїхали в нову квартиру минулої весни.", {"ru"}, std::nullopt},
    };
    for (const auto& c : table) {
        const ProfileLanguageMatch m = matchProfileLanguage(c.text, c.allowed);
        EXPECT_EQ(m.matched, c.matched) << c.why << ": ranked [" << join(m.ranked, ", ") << "]";
        EXPECT_EQ(m.present, c.matched.has_value()) << c.why;
    }
}

TEST(LanguageIdentifier, UndeterminedAndScripts) {
    // Empty input, digits and signs, a two-letter word and an unmapped script give an empty list
    // rather than a weak guess; the wrappers read that as undecided, not as foreign.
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
    // One telling letter removes the other language from the list instead of just lowering it.
    // These texts have 11 to 16 characters, so the limit of 20 belongs to the wrappers and not to
    // identifyLanguage.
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
    // Both kinds of letters settle nothing: the reading of the whole text decides.
    const auto both = identifyLanguage("Він сказав: это всё");
    ASSERT_FALSE(both.empty());
    EXPECT_EQ(both.front().code, "rus");
}

TEST(LanguageIdentifier, MissingFingerprintsMeanUndetermined) {
    test::ScratchDir dir;
    // An empty directory must not throw: it gives an identifier without languages, and an ordinary
    // sentence comes back undetermined.
    const LanguageIdentifier empty(dir.path());
    EXPECT_TRUE(empty.languages().empty());
    EXPECT_TRUE(empty.identify("This is a perfectly ordinary English sentence.").empty());
}

TEST(LanguageIdentifier, OwnFingerprints) {
    // Tiny made-up fingerprints: the closer ranking wins with 1, a nearly equal ranking stays plausible,
    // a distant one is no plausible reading, and a language sharing no n-gram with the text is no candidate.
    test::ScratchDir dir;
    // In the English and German files only _a and aa swap places, third against fourth, which
    // keeps the scores close. The Italian one shares just b with the text, on its last line, and
    // its lines carry no counts, which loading accepts.
    test::writeFile(dir.file("en.lm"), "a\t 9\n_\t 8\n_a\t 7\naa\t 6\nb\t 5\n");
    test::writeFile(dir.file("de.lm"), "a\t 9\n_\t 8\naa\t 7\n_a\t 6\nb\t 5\n");
    test::writeFile(dir.file("it.lm"), "q\nw\ne\nr\nt\ny\nu\ni\no\np\nb\n");
    test::writeFile(dir.file("fr.lm"), "zzz\n");
    const LanguageIdentifier id(dir.path());
    // File names use base codes, the result three-letter ones. fra is listed although it is no
    // candidate for the text below: being loaded and being plausible are separate.
    EXPECT_EQ(id.languages(), (std::vector<std::string>{"eng", "fra", "deu", "ita"}));
    const auto r = id.identify("aaa ab");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], (LanguageCandidate{"eng", 1.0}));
    EXPECT_EQ(r[1].code, "deu");
    EXPECT_GE(r[1].score, 1.0 - kLanguageScoreWindow);
    EXPECT_LT(r[1].score, 1.0);
}

// ---- The wrappers -------------------------------------------------------------------------

using Cands = std::vector<LanguageCandidate>;

TEST(DetectExpectedLanguage, Rules) {
    // xxx and glg have no base code. That makes por the best mapped, and the window is counted
    // from its 0.95: spa is 0.09 below and inside, ita 0.25 below and outside.
    const Cands c = {{"xxx", 1.0}, {"por", 0.95}, {"spa", 0.86}, {"glg", 0.85}, {"ita", 0.7}};
    struct Case {
        const char* name;
        Cands candidates;
        std::optional<std::string_view> expected;
        std::optional<std::string> result;
    };
    // The expected language is only a preference: it is returned, as a base code, if it lies
    // within the window; otherwise the best mapped one is. In the last row a gap of exactly 0.15
    // still counts as inside.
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
    // matched needs an allowed language inside the window, while present looks at the whole list:
    // ita at 0.5 is too far for a match yet keeps present true, and de, found nowhere, makes it
    // false. The window starts at the best mapped candidate: with glg dropped, spa at 0.6 is 0.1
    // below por at 0.7 and matches, though it is 0.4 below glg. Without candidates present stays
    // true, since there is nothing to refuse on.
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
    // With its four outer spaces the text has 21 characters, so it would be decided if the length
    // were taken before trimming.
    ASSERT_EQ(utf16Length(trim(text)), 17u);
    const std::string nineteen = "Das ist mein Hund!!";
    ASSERT_EQ(utf16Length(nineteen), 19u);
    for (const auto& t : {text, nineteen}) {
        // Undecided looks different from refused: no match and no ranking, but present true, so
        // German is not turned away from a profile list that has only Russian.
        EXPECT_EQ(matchProfileLanguage(t, {"ru"}), (ProfileLanguageMatch{std::nullopt, {}, true})) << t;
        EXPECT_EQ(detectExpectedLanguage(t, "ru"), std::nullopt) << t;
    }
    const std::string twenty = "Das ist mein Hund!!!";
    // One more exclamation mark reaches 20, and the same words are now refused; punctuation counts
    // toward the length.
    EXPECT_EQ(matchProfileLanguage(twenty, {"ru"}).present, false);
}

TEST(MatchProfileLanguage, RealTexts) {
    const auto m = matchProfileLanguage("Ontem à noite ficámos em casa a ver um filme.", {"en", "pt"});
    EXPECT_EQ(m.matched, "pt");
    EXPECT_TRUE(m.present);
    EXPECT_EQ(detectExpectedLanguage("Wir haben gestern Abend zusammen Pizza gegessen."), "de");
    // Ukrainian is expected, but the text has ы and ё, which rule it out, so the best mapped
    // language is returned instead.
    EXPECT_EQ(detectExpectedLanguage("Я забыл зонт дома, а на улице пошёл дождь.", "uk"), "ru");
}

} // namespace
} // namespace lumetra::text
