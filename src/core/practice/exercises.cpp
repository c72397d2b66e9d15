/*
 * Expands a stored practice material into exercises the learner can answer, and turns exercises
 * into JSON and comparison text. expandMaterial parses the row's payload and passes it to
 * buildWordCards for a card or buildSentenceExercises for anything else, then puts the row's
 * identity and scheduling fields on every result. countMaterialExercises works out the length of a
 * sentence list without building it, so its rules must change together with those of the builder.
 */
#include "core/practice/exercises.hpp"

#include "core/base/text.hpp"
#include "core/practice/practice_text.hpp"
#include "core/text/learner_text.hpp"
#include "core/text/unicode.hpp"

#include <algorithm>
#include <unicode/uchar.h>

namespace lumetra::practice {

using nlohmann::json;

namespace {

// Missing keys, non-string values and non-object input all read as an empty string. contains comes
// before operator[], which must not be used on a const object for an absent key.
std::string textMember(const json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string())
        return {};
    return object[key].get<std::string>();
}

// Cuts at ASCII whitespace bytes only, which cannot split a UTF-8 character, and gives no empty
// parts for repeated spaces.
std::vector<std::string> splitAtSpace(const std::string& text) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            if (!current.empty())
                parts.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        parts.push_back(std::move(current));
    return parts;
}

std::string joinParts(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? separator : "") + parts[i];
    return out;
}

// Also used in place of a gap or word-order exercise when a sentence is too short for one.
Exercise translateOf(const std::string& translation, const std::string& answer) {
    Exercise e;
    e.type = "translate";
    e.prompt = translation;
    e.correctAnswer = answer;
    return e;
}

std::vector<std::string> normalizedWords(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& w : findWords(text))
        out.push_back(normalizeAnswer(w.text));
    return out;
}

// The first word of the sentence that is one of `candidates`.
std::optional<std::size_t> firstAmong(const std::vector<WordSpan>& words,
                                      const std::vector<std::string>& candidates) {
    for (std::size_t i = 0; i < words.size(); ++i)
        if (std::find(candidates.begin(), candidates.end(), normalizeAnswer(words[i].text)) !=
            candidates.end())
            return i;
    return std::nullopt;
}

// The gap blanks the word the exercise trains: a word of the mistake's fixed fragment, else the first
// word the correct sentence has and the incorrect one lacks, else the first word also found in the
// pattern (a rule's text names other words of the sentence too, so it comes last), else the middle
// word of the middle third.
std::size_t gapIndex(const std::vector<WordSpan>& words, const std::string& incorrect,
                     const std::string& pattern, const std::string& trained) {
    if (const auto i = firstAmong(words, normalizedWords(trained)))
        return *i;
    // With no incorrect words every word would count as new, so an empty list skips this step.
    // "She go home" against "She went home" gives index 1, "went".
    const auto wrong = normalizedWords(incorrect);
    for (std::size_t i = 0; i < words.size(); ++i)
        if (!wrong.empty() &&
            std::find(wrong.begin(), wrong.end(), normalizeAnswer(words[i].text)) == wrong.end())
            return i;
    if (const auto i = firstAmong(words, normalizedWords(pattern)))
        return *i;
    // Zero-based fallback: 9 words give lo 3, hi 6 and index 4; 3 words give lo 1, hi 2 and index
    // 1. n must not be 0, as n - 1 would wrap; the caller passes at least 3 words.
    const std::size_t n = words.size();
    const std::size_t lo = std::max<std::size_t>(1, n / 3);
    const std::size_t hi = std::min<std::size_t>(n - 1, (2 * n + 2) / 3);
    return lo + (hi > lo ? (hi - lo) / 2 : 0);
}

} // namespace

json toJson(const Exercise& e) {
    json j = {{"type", e.type},
              {"prompt", e.prompt},
              {"correctAnswer", e.correctAnswer},
              {"materialId", e.materialId},
              {"progressId", e.progressId},
              {"pattern", e.pattern},
              {"sourceType", e.sourceType},
              {"sourceId", e.sourceId},
              {"easiness", e.easiness},
              {"interval", e.interval},
              {"repetitions", e.repetitions}};
    // Unset optionals are left out rather than written as null, so a reader must test for the key.
    const auto put = [&](const char* key, const std::optional<std::string>& v) {
        if (v)
            j[key] = *v;
    };
    put("translation", e.translation);
    if (e.teachingFeedback)
        j["teachingFeedback"] = *e.teachingFeedback;
    put("teachingLanguage", e.teachingLanguage);
    put("promptLabel", e.promptLabel);
    put("answerLabel", e.answerLabel);
    put("example", e.example);
    put("exampleTranslation", e.exampleTranslation);
    put("sourceCategory", e.sourceCategory);
    return j;
}

std::string exerciseSnapshotText(const Exercise& e) {
    // ordered_json keeps insertion order where plain json sorts the keys. A change of order or
    // fields would make newly built text differ from text already stored.
    nlohmann::ordered_json j;
    j["type"] = e.type;
    j["prompt"] = e.prompt;
    j["correctAnswer"] = e.correctAnswer;
    const auto put = [&](const char* key, const std::optional<std::string>& v) {
        if (v)
            j[key] = *v;
    };
    put("translation", e.translation);
    put("example", e.example);
    put("exampleTranslation", e.exampleTranslation);
    put("promptLabel", e.promptLabel);
    put("answerLabel", e.answerLabel);
    return j.dump();
}

// The index tells apart exercises that are otherwise alike: a two-word sentence yields the same
// translate exercise more than once.
std::string exerciseKey(std::size_t index, const Exercise& e) {
    return std::to_string(index) + ":" + std::to_string(e.materialId) + ":" + e.type + ":" + e.prompt;
}

// Each thread seeds its own engine on first use, so shuffles need no lock; the returned reference
// belongs to the calling thread.
std::mt19937& practiceRandom() {
    thread_local std::mt19937 engine{std::random_device{}()};
    return engine;
}

std::string answerForm(const std::string& correct) {
    return stripTrailingFullStops(correct);
}

// Each usable sentence gives three or four exercises in a fixed order. A two-word sentence with a
// different incorrect form gives translate, fix, translate, translate.
std::vector<Exercise> buildSentenceExercises(const json& sentences, const std::string& pattern,
                                             const std::string& trained) {
    std::vector<Exercise> out;
    if (!sentences.is_array())
        return out;
    for (const auto& s : sentences) {
        const std::string correct = textMember(s, "correct");
        const std::string incorrect = textMember(s, "incorrect");
        const std::string translation = textMember(s, "translation");
        const auto words = findWords(correct);
        // The translation is the prompt of the translate exercise, so a sentence without one is
        // skipped as a whole, and the rest of the list goes on.
        if (trim(translation).empty() || words.empty())
            continue;
        const std::string answer = answerForm(correct);

        out.push_back(translateOf(translation, answer));

        if (!text::sameWords(incorrect, correct)) {
            Exercise fix;
            fix.type = "fix";
            fix.prompt = incorrect;
            fix.correctAnswer = answer;
            fix.translation = translation;
            if (s.contains("teachingFeedback"))
                fix.teachingFeedback = s["teachingFeedback"];
            if (s.contains("teachingLanguage") && s["teachingLanguage"].is_string())
                fix.teachingLanguage = s["teachingLanguage"].get<std::string>();
            out.push_back(std::move(fix));
        }

        if (words.size() < 3) {
            out.push_back(translateOf(translation, answer));
        } else {
            const WordSpan& gap = words[gapIndex(words, incorrect, pattern, trained)];
            Exercise fill;
            fill.type = "fill_gap";
            // begin and end serve as byte offsets into correct, so the text around the gap keeps
            // its spacing and punctuation: "She went home." becomes "She [___] home." with the
            // answer "went".
            fill.prompt = correct.substr(0, gap.begin) + kGapMarker + correct.substr(gap.end);
            fill.correctAnswer = gap.text;
            fill.translation = translation;
            out.push_back(std::move(fill));
        }

        const auto parts = splitAtSpace(correct);
        // Counts whitespace-separated parts, not the words found above, so punctuation stays
        // attached and the two length limits can disagree for one sentence.
        if (parts.size() <= 2) {
            out.push_back(translateOf(translation, answer));
        } else {
            auto shuffled = parts;
            std::shuffle(shuffled.begin(), shuffled.end(), practiceRandom());
            // Shuffles again while the result equals the original order. The limit of ten is
            // needed for sentences such as "no no no", where no shuffle can differ.
            for (int reshuffles = 0; shuffled == parts && reshuffles < 10; ++reshuffles)
                std::shuffle(shuffled.begin(), shuffled.end(), practiceRandom());
            Exercise order;
            order.type = "word_order";
            order.prompt = joinParts(shuffled, " / ");
            order.correctAnswer = answer;
            order.translation = translation;
            out.push_back(std::move(order));
        }
    }
    return out;
}

bool isSingleCardSentence(const std::string& raw) {
    using text::detail::Pattern;
    using text::detail::toU;
    // Counts a run of end marks only before whitespace or before closing quotes and brackets at
    // the end. "It costs 3.5 euros." has one, since a digit follows the inner point; "Hi! Come
    // in." has two and is rejected, and so is "Dr. Smith left."
    static const Pattern runs(R"([.!?…]+(?=\s|["'”’»)}\]]*$))");
    static const Pattern ending(R"([.!?…]+["'”’»)}\]]*$)");
    const std::string t = trim(raw);
    if (t.empty() || hasLineBreak(t) || codePoints(t) > 240 || whitespaceWordCount(t) > 30)
        return false;
    const icu::UnicodeString u = toU(t);
    int count = 0;
    auto m = runs.matcher(u);
    while (m->find())
        ++count;
    return count == 1 && ending.find(u);
}

// Gives both directions of the card, meaning to word first, or nothing when validation fails. The
// card must be an object, as json::value throws on other types.
std::vector<Exercise> buildWordCards(const json& card) {
    const std::string query = textMember(card, "query");
    const std::string translation = textMember(card, "translation");
    text::UnitValidationOptions options;
    if (const auto lang = textMember(card, "targetLang"); !lang.empty())
        options.targetLang = lang;
    if (const auto lang = textMember(card, "meaningLang"); !lang.empty())
        options.meaningLang = lang;
    options.legacy = !card.value("learningUnit", false);
    if (!text::validateLearningUnit(text::LearningUnit{query, translation, {}, {}}, options).ok())
        return {};

    std::optional<std::string> example, exampleTranslation;
    const std::string ex = trim(textMember(card, "example"));
    const std::string exTr = trim(textMember(card, "exampleTranslation"));
    // Example and translation are kept or dropped as a pair. An example that merely repeats either
    // face is dropped, and a missing translation drops both because an empty text is not a
    // sentence.
    if (!ex.empty() && normalizeAnswer(ex) != normalizeAnswer(query) &&
        normalizeAnswer(ex) != normalizeAnswer(translation) && isSingleCardSentence(ex) &&
        isSingleCardSentence(exTr)) {
        example = ex;
        exampleTranslation = exTr;
    }
    const auto face = [&](const std::string& prompt, const std::string& answer, const char* promptLabel,
                          const char* answerLabel) {
        Exercise e;
        e.type = "word_card";
        e.prompt = prompt;
        e.correctAnswer = answer;
        e.promptLabel = promptLabel;
        e.answerLabel = answerLabel;
        e.example = example;
        e.exampleTranslation = exampleTranslation;
        return e;
    };
    return {face(translation, query, "translation", "word"), face(query, translation, "word", "translation")};
}

namespace {

// Steps by code point, because a letter outside the basic plane takes two UTF-16 units.
bool hasLetter(const std::string& text) {
    const icu::UnicodeString u = text::detail::toU(text);
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1))
        if (u_isalpha(u.char32At(i)))
            return true;
    return false;
}

} // namespace

std::size_t countMaterialExercises(const json& row) {
    // Validation decides whether a card gives two exercises or none, so cards are expanded in
    // full.
    if (textMember(row, "kind") == "card")
        return expandMaterial(row).size();
    const json sentences = json::parse(textMember(row, "sentences"), nullptr, false);
    if (!sentences.is_array())
        return 0;
    // Mirrors buildSentenceExercises: translate, fix when it differs, then a gap and an order exercise
    // or a translate in place of each.
    std::size_t count = 0;
    for (const auto& s : sentences) {
        const std::string correct = textMember(s, "correct");
        if (trim(textMember(s, "translation")).empty() || !hasLetter(correct))
            continue;
        // Three without a fix, four with one: two sentences, one of them differing from its
        // incorrect form, count 7.
        count += text::sameWords(textMember(s, "incorrect"), correct) ? 3 : 4;
    }
    return count;
}

std::vector<Exercise> expandMaterial(const json& row) {
    std::vector<Exercise> exercises;
    const std::string kind = textMember(row, "kind");
    const std::string pattern = textMember(row, "pattern");
    // With exceptions off, bad JSON gives a discarded value, which is neither object nor array, so
    // both branches yield no exercises.
    json payload = json::parse(textMember(row, "sentences"), nullptr, false);
    if (kind == "card") {
        if (!payload.is_object())
            return {};
        if (const auto lang = textMember(row, "gap_target_lang"); !lang.empty())
            payload["targetLang"] = lang;
        if (const auto lang = textMember(row, "gap_meaning_lang"); !lang.empty())
            payload["meaningLang"] = lang;
        exercises = buildWordCards(payload);
    } else {
        exercises = buildSentenceExercises(payload, pattern, textMember(row, "error_fixed"));
    }
    const std::string sourceType = textMember(row, "source_type");
    std::optional<std::string> category;
    // The category is the item key of the pattern's part before the first colon: "articles: a or
    // an" uses "articles". Without a colon, find returns npos and the whole pattern is used.
    if (sourceType == kSourceCorrectionError)
        category = itemKey(pattern.substr(0, pattern.find(':')));
    // The defaults below cover absent columns only; json::value throws when a column holds a type
    // it cannot convert, such as null.
    for (auto& e : exercises) {
        e.materialId = row.value("material_id", std::int64_t(0));
        e.progressId = row.value("progress_id", std::int64_t(0));
        e.pattern = pattern;
        e.sourceType = sourceType;
        e.sourceId = row.value("source_id", std::int64_t(0));
        e.sourceCategory = category;
        e.easiness = row.value("easiness", 2.5);
        e.interval = row.value("interval", std::int64_t(0));
        e.repetitions = row.value("repetitions", std::int64_t(0));
    }
    return exercises;
}

} // namespace lumetra::practice
