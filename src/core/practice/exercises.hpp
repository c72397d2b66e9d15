#pragma once
// The unit of practice: an exercise, how a stored material expands into exercises, and the word-card
// exercises of a saved word.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace lumetra::practice {

inline constexpr const char* kSourceCorrectionError = "correction_error";
inline constexpr const char* kSourceVocabularyGap = "vocabulary_gap";
inline constexpr const char* kGapMarker = "[___]";

struct Exercise {
    std::string type; // translate, fix, fill_gap, word_order, error_replay, word_card
    std::string prompt;
    std::string correctAnswer;
    std::optional<std::string> translation;
    std::optional<nlohmann::json> teachingFeedback;                                   // fix only
    std::optional<std::string> teachingLanguage;                                      // fix only
    std::optional<std::string> promptLabel, answerLabel, example, exampleTranslation; // word_card only
    std::int64_t materialId = 0, progressId = 0;
    std::string pattern, sourceType;
    std::int64_t sourceId = 0;
    std::optional<std::string> sourceCategory;
    double easiness = 2.5;
    std::int64_t interval = 0, repetitions = 0;
};

nlohmann::json toJson(const Exercise& exercise);
// The exact text the journal stores and compares: type, prompt, correctAnswer, then the present ones
// of translation, example, exampleTranslation, promptLabel, answerLabel, in this order.
std::string exerciseSnapshotText(const Exercise& exercise);
// index, material id, type and prompt joined by colons.
std::string exerciseKey(std::size_t index, const Exercise& exercise);

// The random source of shuffles; one per thread.
std::mt19937& practiceRandom();

// The correct sentence without its trailing full stops: the reference answer of most exercises.
std::string answerForm(const std::string& correct);

// Exercises of a sentence list (without identity fields), sentence by sentence. `trained` is the corrected
// fragment of the mistake the material trains (empty when it has none): the word the gap blanks.
std::vector<Exercise> buildSentenceExercises(const nlohmann::json& sentences, const std::string& pattern,
                                             const std::string& trained = {});

// Exercises of one word card (a WordCard payload); none when the card fails validation.
std::vector<Exercise> buildWordCards(const nlohmann::json& card);
// Whether a card example is one short sentence.
bool isSingleCardSentence(const std::string& text);

// The number of exercises expandMaterial gives for the row, without building them (cheaper).
std::size_t countMaterialExercises(const nlohmann::json& row);

// One queue row (progress and material columns, the gap's target and meaning language, the source
// mistake's fixed fragment) into its
// exercises with identity and scheduling fields.
std::vector<Exercise> expandMaterial(const nlohmann::json& row);

} // namespace lumetra::practice
