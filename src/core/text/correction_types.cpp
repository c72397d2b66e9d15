/*
 * Converts corrections to and from JSON through the overloads that nlohmann::json finds by
 * argument type. Writing emits every field, while reading is lenient: a member that is missing or
 * of the wrong type falls back to its empty value. The result's reader passes each entry of errors
 * on to the Mistake reader.
 */
#include "core/text/correction_types.hpp"

namespace lumetra::text {

const std::vector<std::string>& mistakeCategories() {
    static const std::vector<std::string> categories = {"grammar", "word-choice", "style", "meaning",
                                                        "punctuation"};
    return categories;
}

namespace {
std::string stringMember(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
} // namespace

void to_json(nlohmann::json& j, const Mistake& m) {
    j = nlohmann::json{{"original", m.original},
                       {"fixed", m.fixed},
                       {"category", m.category},
                       {"explanation", m.explanation}};
}

void from_json(const nlohmann::json& j, Mistake& m) {
    if (!j.is_object()) {
        m = Mistake{};
        return;
    }
    m.original = stringMember(j, "original");
    m.fixed = stringMember(j, "fixed");
    m.category = stringMember(j, "category");
    m.explanation = stringMember(j, "explanation");
}

void to_json(nlohmann::json& j, const CorrectionResult& r) {
    // An absent confidence is written as null, which the reader skips as a non-number, so it comes
    // back absent.
    j = nlohmann::json{{"perceived", r.perceived},
                       {"corrected", r.corrected},
                       {"errors", r.errors},
                       {"confidence", r.confidence ? nlohmann::json(*r.confidence) : nlohmann::json(nullptr)},
                       {"suggestions", r.suggestions}};
}

void from_json(const nlohmann::json& j, CorrectionResult& r) {
    // Starting blank keeps old values in r from surviving a missing member and stops the two lists
    // from growing on a reused object.
    r = CorrectionResult{};
    if (!j.is_object())
        return;
    r.perceived = stringMember(j, "perceived");
    r.corrected = stringMember(j, "corrected");
    // An entry that is not an object still adds an empty Mistake, so ["x", {}] gives two blank
    // ones, whereas suggestions drops entries that are not strings.
    if (auto it = j.find("errors"); it != j.end() && it->is_array())
        for (const auto& e : *it)
            r.errors.push_back(e.get<Mistake>());
    if (auto it = j.find("confidence"); it != j.end() && it->is_number())
        r.confidence = it->get<double>();
    if (auto it = j.find("suggestions"); it != j.end() && it->is_array())
        for (const auto& s : *it)
            if (s.is_string())
                r.suggestions.push_back(s.get<std::string>());
}

} // namespace lumetra::text
