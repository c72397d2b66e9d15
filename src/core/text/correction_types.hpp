#pragma once
// The correction a model reports for a learner's text, shared by the correction tasks, the store and Ask.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::text {

// The categories a reported mistake may have, in the order the screens list them.
const std::vector<std::string>& mistakeCategories();

// One explained change. category is one of mistakeCategories().
struct Mistake {
    std::string original, fixed, category, explanation;

    bool operator==(const Mistake&) const = default;
};

struct CorrectionResult {
    std::string perceived, corrected;
    std::vector<Mistake> errors;
    std::optional<double> confidence;
    std::vector<std::string> suggestions;

    bool operator==(const CorrectionResult&) const = default;
};

void to_json(nlohmann::json& j, const Mistake& m);
// Missing or non-string members read as empty text, so a partial record fails the savable filter
// instead of throwing.
void from_json(const nlohmann::json& j, Mistake& m);
void to_json(nlohmann::json& j, const CorrectionResult& r);
void from_json(const nlohmann::json& j, CorrectionResult& r);

} // namespace lumetra::text
