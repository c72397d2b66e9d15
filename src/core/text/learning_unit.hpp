#pragma once
// A word or phrase as it is saved for practice: its two faces, and the checks a unit passes before it is.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra::text {

struct LearningUnit {
    std::string text;    // the target-language face
    std::string meaning; // the meaning-language face
    std::optional<std::string> example;
    std::optional<std::string> exampleTranslation;
    bool operator==(const LearningUnit&) const = default;
};
void to_json(nlohmann::json& j, const LearningUnit& u);
void from_json(const nlohmann::json& j, LearningUnit& u);

enum class UnitFailure { Empty, Paragraphs, TooLong, Request, Language };
enum class UnitFace { Text, Meaning };
std::string_view toString(UnitFailure reason); // "empty", "paragraphs", "too-long", "request", "language"
std::string_view toString(UnitFace face);      // "text", "meaning"

struct UnitValidationOptions {
    std::optional<std::string> targetLang;  // profile code, e.g. "pt-BR"
    std::optional<std::string> meaningLang; // e.g. "ru"
    bool legacy = false;                    // older records without an explicit unit
};

struct UnitValidation {
    std::optional<LearningUnit> unit; // the cleaned unit when ok
    UnitFailure reason = UnitFailure::Empty;
    UnitFace face = UnitFace::Text;
    bool ok() const { return unit.has_value(); }
};

UnitValidation validateLearningUnit(const LearningUnit& unit, const UnitValidationOptions& options = {});
// For records read from storage or a model: a face that is missing or not a string is empty.
UnitValidation validateLearningUnit(const nlohmann::json& unit, const UnitValidationOptions& options = {});

} // namespace lumetra::text
