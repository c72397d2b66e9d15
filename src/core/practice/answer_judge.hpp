#pragma once
// The model judge of a practice answer the local comparison did not accept: the route, the credit gate of
// the account route, the check itself, its journal row, and the verdict with the new mistake it reveals.
#include "core/ai/credits.hpp"
#include "core/ai/types.hpp"
#include "core/base/abort.hpp"
#include "core/practice/answer_check.hpp"
#include "core/practice/attempt_tracker.hpp"
#include "core/practice/mistakes.hpp"
#include "core/store/store.hpp"

#include <QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lumetra::practice {

struct SessionDeps;

// What an attempt's failure record and its diagnostic record call a check that gave no grade.
enum class CheckFailureCode { Input, Transport, Schema, Timeout, Unknown };
std::string checkFailureCodeName(CheckFailureCode code); // input, transport, schema, timeout, unknown

struct JudgeResult {
    std::optional<std::string> verdict; // equivalent, wrong or indeterminate; none when the check failed
    nlohmann::json errors = nlohmann::json::array();
    nlohmann::json advice = nlohmann::json::array();
    std::optional<ai::CallFailure> failure; // why there is no verdict
    std::optional<CheckFailureCode> failureCode;
    std::optional<MistakeCandidate> candidate;

    // The failure record's code: the one given, else the failure's category (unknown for no failure).
    CheckFailureCode code() const;
};

class AnswerJudge {
public:
    // creditNotice is told what the balance gate found (None when it let the check through).
    AnswerJudge(const SessionDeps& deps, int timeoutMs, std::function<void(ai::CreditState)> creditNotice)
        : d_(deps), timeoutMs_(timeoutMs), creditNotice_(std::move(creditNotice)) {}

    // None when the check was cancelled or is outdated: a newer check, another profile, account or
    // explanation language. The journal row goes to the account of token.
    QCoro::Task<std::optional<JudgeResult>> judge(Exercise exercise, std::string answer, Attempt attempt,
                                                  std::optional<std::int64_t> profileId,
                                                  store::WriteToken token);
    // The running check is aborted and its result dropped.
    void cancel();

private:
    const SessionDeps& d_;
    int timeoutMs_;
    std::function<void(ai::CreditState)> creditNotice_;
    std::shared_ptr<AbortController> abort_;
    int sequence_ = 0;
};

} // namespace lumetra::practice
