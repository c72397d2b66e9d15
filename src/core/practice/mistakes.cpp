/*
 * Builds the record of a mistake from one of two inputs and turns it back into a storable form.
 * candidateFromJudge filters the verdict on an exercise answer, while candidateFromCapture reads a
 * correction result with fewer checks. Both return nothing when the input does not qualify, and
 * otherwise a candidate with count 1. capturePayload writes the shape that candidateFromCapture
 * reads, and toJson gives a flat form that also holds key and count.
 */
#include "core/practice/mistakes.hpp"

#include "core/base/text.hpp"
#include "core/practice/practice_text.hpp"
#include "core/text/learner_text.hpp"

namespace lumetra::practice {

using nlohmann::json;

json toJson(const MistakeCandidate& c) {
    return {{"key", c.key},
            {"category", c.category},
            {"original", c.original},
            {"fixed", c.fixed},
            {"explanation", c.explanation},
            {"learnerContext", c.learnerContext},
            {"correctedContext", c.correctedContext},
            {"count", c.count}};
}

std::optional<MistakeCandidate> candidateFromJudge(const Exercise& exercise, const std::string& answer,
                                                   const CheckVerdict& verdict, const CheckInput& input,
                                                   const std::string& langCode) {
    if (trim(answer).empty() || (exercise.type != "translate" && exercise.type != "fill_gap") ||
        verdict.verdict != "wrong" || !verdict.deviation)
        return std::nullopt;
    const json& d = *verdict.deviation;
    const std::string original = stringMember(d, "original");
    const std::string fixed = stringMember(d, "fixed");
    const std::string category = stringMember(d, "category");
    if (!d.value("isNewPattern", false) || original.empty() || category == "style" ||
        text::sameWords(original, fixed))
        return std::nullopt;
    // The deviation must equal an entry of verdict.errors in all three members, because the
    // explanation is taken from that entry. The pointer refers into verdict and is used only
    // within this call.
    const json* match = nullptr;
    for (const auto& e : verdict.errors)
        if (stringMember(e, "category") == category && stringMember(e, "original") == original &&
            stringMember(e, "fixed") == fixed) {
            match = &e;
            break;
        }
    // These are exact, case-sensitive substring tests: for "goed" changed to "went", the answer
    // must contain "goed" and the reference "went". An empty fixed passes the second test, since
    // find returns 0 for it.
    if (!match || answer.find(original) == std::string::npos ||
        exercise.correctAnswer.find(fixed) == std::string::npos)
        return std::nullopt;
    // The original is not part of the key, so different slips with the same category and
    // correction share one key.
    return MistakeCandidate{text::computePatternKey(category, fixed, langCode),
                            category,
                            original,
                            fixed,
                            stringMember(*match, "explanation"),
                            input.learnerSentenceContext,
                            input.sentenceContext,
                            1};
}

std::optional<MistakeCandidate> candidateFromCapture(const std::string& learnerText, const json& result,
                                                     const std::string& langCode) {
    if (!result.is_object() || !result.contains("errors") || !result["errors"].is_array() ||
        result["errors"].empty())
        return std::nullopt;
    // Only the first error is used. The style and new-pattern filters of candidateFromJudge do not
    // apply here.
    const json& e = result["errors"][0];
    const std::string corrected = stringMember(result, "corrected");
    const std::string original = stringMember(e, "original");
    const std::string fixed = stringMember(e, "fixed");
    if (trim(learnerText).empty() || trim(corrected).empty() || trim(original).empty() || trim(fixed).empty())
        return std::nullopt;
    const std::string category = stringMember(e, "category");
    return MistakeCandidate{text::computePatternKey(category, fixed, langCode),
                            category,
                            original,
                            fixed,
                            stringMember(e, "explanation"),
                            learnerText,
                            corrected,
                            1};
}

// Key and count are left out: candidateFromCapture recomputes the key and sets count to 1.
CapturePayload capturePayload(const MistakeCandidate& c) {
    return CapturePayload{c.learnerContext,
                          json{{"perceived", ""},
                               {"corrected", c.correctedContext},
                               {"confidence", nullptr},
                               {"errors", json::array({{{"category", c.category},
                                                        {"original", c.original},
                                                        {"fixed", c.fixed},
                                                        {"explanation", c.explanation}}})}}};
}

} // namespace lumetra::practice
