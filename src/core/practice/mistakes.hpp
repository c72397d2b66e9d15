#pragma once
// New mistakes found while practising: the candidate taken from a judge's deviation or from a stored
// capture intent, and the correction that stores it.
#include "core/practice/answer_check.hpp"
#include "core/practice/journal.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lumetra::practice {

struct MistakeCandidate {
    std::string key, category, original, fixed, explanation, learnerContext, correctedContext;
    int count = 1;
};
nlohmann::json toJson(const MistakeCandidate& candidate);

// Only a definite, new, substantive deviation of a productive exercise that both the answer and the
// reference bear out becomes a candidate.
std::optional<MistakeCandidate> candidateFromJudge(const Exercise& exercise, const std::string& answer,
                                                   const CheckVerdict& verdict, const CheckInput& input,
                                                   const std::string& langCode);
std::optional<MistakeCandidate> candidateFromCapture(const std::string& learnerText,
                                                     const nlohmann::json& result,
                                                     const std::string& langCode);

// The correction a candidate is stored as (also the capture intent of its commit).
CapturePayload capturePayload(const MistakeCandidate& candidate);

} // namespace lumetra::practice
