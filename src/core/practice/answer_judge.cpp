/*
 * Runs one answer check from start to finish: it resolves the model access, passes the credit gate
 * where one applies, calls checkPracticeAnswer, journals the usage and packs the outcome into a
 * JudgeResult. Each check takes a new number from sequence_, and cancel also advances it, so a
 * suspended check can tell that it has been overtaken. After every wait the judge compares that
 * number, the profile, the account and the explanation language with the live state before it
 * reports anything.
 */
#include "core/practice/answer_judge.hpp"

#include "core/ai/diagnostics.hpp"
#include "core/ai/paid_call.hpp"
#include "core/practice/session.hpp"

#include <typeinfo>

namespace lumetra::practice {

using nlohmann::json;

namespace {

// Every category other than input and transport ends up as Schema.
CheckFailureCode categoryCode(ai::CallFailure failure) {
    const std::string category = ai::callFailureCategory(failure);
    if (category == "input")
        return CheckFailureCode::Input;
    if (category == "transport")
        return CheckFailureCode::Transport;
    return CheckFailureCode::Schema;
}

} // namespace

std::string checkFailureCodeName(CheckFailureCode code) {
    // There is no default branch, so a compiler can warn when a new enumerator is left out.
    // Unknown and values outside the enum both reach the last return.
    switch (code) {
    case CheckFailureCode::Input:
        return "input";
    case CheckFailureCode::Transport:
        return "transport";
    case CheckFailureCode::Schema:
        return "schema";
    case CheckFailureCode::Timeout:
        return "timeout";
    case CheckFailureCode::Unknown:
        break;
    }
    return "unknown";
}

// An explicit code wins over the category: a timeout carries the failure Network but is recorded
// as Timeout.
CheckFailureCode JudgeResult::code() const {
    if (failureCode)
        return *failureCode;
    return failure ? categoryCode(*failure) : CheckFailureCode::Unknown;
}

void AnswerJudge::cancel() {
    if (abort_)
        abort_->abort(AbortReason::User);
    // Advancing the number makes the running check outdated even if its reply has already arrived
    // and the abort comes too late to stop it.
    ++sequence_;
}

QCoro::Task<std::optional<JudgeResult>> AnswerJudge::judge(Exercise exercise, std::string answer,
                                                           Attempt attempt,
                                                           std::optional<std::int64_t> profileId,
                                                           store::WriteToken token) {
    const auto unverified = [](ai::CallFailure failure, std::optional<CheckFailureCode> code = std::nullopt) {
        JudgeResult r;
        r.failure = failure;
        r.failureCode = code;
        return r;
    };
    const auto profile = d_.llmProfile();
    if (!profile)
        co_return unverified(ai::CallFailure::Service, CheckFailureCode::Transport);
    auto controller = std::make_shared<AbortController>();
    // The coroutine keeps its own shared pointer, so the controller outlives a later check that
    // replaces abort_.
    abort_ = controller;
    const int sequence = ++sequence_;
    const auto accountId = d_.store.currentWriteToken().accountId;
    // The starting values are copied, while the profile, account and number are read afresh on
    // each call. It has to be called after each co_await, because all of them can change while the
    // coroutine is suspended.
    const auto stillCurrent = [=, this] {
        const auto now = d_.llmProfile();
        return sequence == sequence_ && d_.activeProfileId() == profileId &&
               d_.store.currentWriteToken().accountId == accountId && now &&
               now->explanationLang == profile->explanationLang;
    };
    const auto configuredModel = [this](const std::string& fallback) {
        return d_.modelId ? d_.modelId() : fallback;
    };
    // The limit is set before access is resolved, so time spent there and at the credit gate
    // counts against the model call.
    controller->abortAfter(d_.model.providers.timeoutMs(timeoutMs_));
    const ai::DiagnosticContext diagnosticContext{attempt.attemptId, kAnswerCheckPath};
    try {
        ai::PaidCall paid(d_.model, d_.log, "practice");
        const std::string model = configuredModel("");
        const ai::ProviderResolution access = co_await paid.resolve(model);
        // Tested before the status, so an outdated check ends silently instead of reporting a
        // credentials failure.
        if (!stillCurrent())
            co_return std::nullopt;
        if (access.status != ai::ProviderResolution::Status::Ok)
            co_return unverified(ai::CallFailure::Credentials);
        if (access.transport() == ai::Transport::Proxy && d_.model.credits) {
            const std::optional<ai::CallFailure> refused = co_await paid.gate(access.transport());
            if (!stillCurrent())
                co_return std::nullopt;
            // The access must belong to the account that was current at the start; with no
            // account, its id must be empty.
            if (d_.activeProfileId() != profileId || access.accountId != accountId.value_or(""))
                co_return unverified(ai::CallFailure::Credentials);
            if (refused == ai::CallFailure::CreditsEmpty) {
                creditNotice_(ai::CreditState::Zero);
                co_return unverified(ai::CallFailure::CreditsEmpty);
            }
            // Any refusal other than an empty balance is shown as credits being unavailable.
            if (refused) {
                creditNotice_(ai::CreditState::Unavailable);
                co_return unverified(ai::CallFailure::CreditsUnavailable);
            }
            creditNotice_(ai::CreditState::None);
        }
        const CheckInput input = buildCheckInput(exercise, answer);
        ai::logDiagnosticEvent(d_.log, json{{"version", 1},
                                            {"kind", "phase"},
                                            {"operationId", attempt.attemptId},
                                            {"path", kAnswerCheckPath},
                                            {"phase", "prepare"},
                                            {"status", "succeeded"}});
        // The 0 is maxRetries, so no retries are requested. An abort leaves this call as an
        // exception and is handled below.
        const CheckResult result =
            co_await checkPracticeAnswer(d_.model.runner, access.model, *profile, input, controller->signal(),
                                         0, diagnosticContext, d_.log);
        // When both pointers are null, the result is a validation error or a refusal; it is logged
        // as schema_failed and returned as InvalidResponse.
        const auto* error = std::get_if<ai::CallError>(&result);
        const auto* verdict = std::get_if<CheckVerdict>(&result);
        ai::logDiagnosticEvent(d_.log, json{{"version", 1},
                                            {"kind", "phase"},
                                            {"operationId", attempt.attemptId},
                                            {"path", kAnswerCheckPath},
                                            {"phase", "model_call"},
                                            {"status", verdict ? "succeeded"
                                                       : error ? "transport_failed"
                                                               : "schema_failed"}});
        // The phase record above is written even for an outdated check, but its result gets no
        // further.
        if (!stillCurrent())
            co_return std::nullopt;
        if (error)
            co_return unverified(ai::callFailureOf(*error, access.transport()));
        if (!verdict)
            co_return unverified(ai::CallFailure::InvalidResponse);
        creditNotice_(ai::CreditState::None);
        // A verdict without token usage writes no journal row, as when incomplete input was
        // settled without a model call.
        if (verdict->usage.totalTokens > 0)
            paid.succeeded(ai::successRecord(configuredModel(access.model.modelId), verdict->usage, profileId,
                                             ai::JournalWriteToken{token.accountId, token.accountEpoch}));
        JudgeResult judged;
        judged.verdict = verdict->verdict;
        judged.errors = verdict->errors;
        judged.advice = verdict->advice.value_or(json::array());
        // Indeterminate is a verdict without a failure, yet it gives no grade, so it gets a code
        // for the record.
        if (verdict->verdict == "indeterminate")
            judged.failureCode = CheckFailureCode::Unknown;
        judged.candidate = candidateFromJudge(exercise, answer, *verdict, input, profile->langCode);
        co_return judged;
    } catch (const AbortError& e) {
        // Only a timeout of the newest check is reported. A user abort, or a timeout after cancel
        // has advanced the number, yields nothing.
        if (e.isTimeout() && sequence == sequence_)
            co_return unverified(ai::CallFailure::Network, CheckFailureCode::Timeout);
        co_return std::nullopt;
    } catch (const std::exception& e) {
        if (!stillCurrent())
            co_return std::nullopt;
        // Only the exception's type is logged, not its message.
        ai::logLine(d_.log, ai::LogLevel::Warn, "practice",
                    std::string("judgeAnswer failed ") + json{{"errorKind", typeid(e).name()}}.dump());
        co_return unverified(ai::CallFailure::Service, CheckFailureCode::Unknown);
    }
}

} // namespace lumetra::practice
