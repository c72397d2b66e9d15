/*
 * Gives the enums of the AI layer their fixed text names, limits and categories, and turns usage
 * and errors into JSON. The toJson functions build on the name functions, so a changed name also
 * changes the JSON. Optional members are left out when unset instead of being written as null.
 */
#include "core/ai/types.hpp"

namespace lumetra::ai {

std::string modeName(Mode mode) {
    switch (mode) {
    case Mode::Check:
        return "check";
    case Mode::Ask:
        return "ask";
    case Mode::Exercise:
        return "exercise";
    case Mode::Explain:
        return "explain";
    case Mode::VocabBatch:
        return "vocab_batch";
    }
    // Reached only by a value outside the enumerators. With no default label above, a compiler can
    // warn when a new mode is not handled.
    return "check";
}

// The largest input for each mode, from 500 for Ask to 6000 for VocabBatch. A value outside the
// enumerators gets the same limit as Check.
std::size_t modeInputLimit(Mode mode) {
    switch (mode) {
    case Mode::Check:
        return 1000;
    case Mode::Ask:
        return 500;
    case Mode::Exercise:
    case Mode::Explain:
        return 2000;
    case Mode::VocabBatch:
        return 6000;
    }
    return 1000;
}

std::string callErrorKindName(CallErrorKind kind) {
    switch (kind) {
    case CallErrorKind::RateLimit:
        return "rate_limit";
    case CallErrorKind::AuthError:
        return "auth_error";
    case CallErrorKind::ServerError:
        return "server_error";
    case CallErrorKind::Network:
        return "network";
    // Leaves the switch for the shared return below, so an unexpected value is also named
    // "unknown".
    case CallErrorKind::Unknown:
        break;
    }
    return "unknown";
}

std::string callFailureName(CallFailure failure) {
    switch (failure) {
    case CallFailure::CreditsEmpty:
        return "credits_empty";
    case CallFailure::CreditsUnavailable:
        return "credits_unavailable";
    case CallFailure::Credentials:
        return "credentials";
    case CallFailure::Network:
        return "network";
    case CallFailure::Service:
        return "service";
    case CallFailure::InvalidResponse:
        return "invalid_response";
    case CallFailure::IncompleteResponse:
        break;
    }
    return "incomplete_response";
}

// Sorts the seven failures into three groups: credits and credentials are "input", network and
// service are "transport", and a reply that is invalid or incomplete is "schema". A new failure
// that is not listed here would end up as "schema".
std::string callFailureCategory(CallFailure failure) {
    switch (failure) {
    case CallFailure::CreditsEmpty:
    case CallFailure::CreditsUnavailable:
    case CallFailure::Credentials:
        return "input";
    case CallFailure::Network:
    case CallFailure::Service:
        return "transport";
    case CallFailure::InvalidResponse:
    case CallFailure::IncompleteResponse:
        break;
    }
    return "schema";
}

// Any kind other than SizeExceeded is named "structured_output_failed".
std::string validationErrorKindName(ValidationErrorKind kind) {
    return kind == ValidationErrorKind::SizeExceeded ? "size_exceeded" : "structured_output_failed";
}

nlohmann::json toJson(const Usage& usage) {
    nlohmann::json out = {{"inputTokens", usage.inputTokens},
                          {"outputTokens", usage.outputTokens},
                          {"totalTokens", usage.totalTokens},
                          {"durationMs", usage.durationMs}};
    // Written only when the cost is known, so a cost of 0 can be told apart from an unknown one.
    if (usage.costUsd)
        out["costUsd"] = *usage.costUsd;
    return out;
}

std::string localServerProblemName(LocalServerProblem::Kind kind) {
    switch (kind) {
    case LocalServerProblem::Kind::Unreachable:
        return "unreachable";
    case LocalServerProblem::Kind::ModelMissing:
        return "model_missing";
    case LocalServerProblem::Kind::ContextTooLong:
        break;
    }
    return "context_too_long";
}

nlohmann::json toJson(const CallError& error) {
    nlohmann::json out = {{"kind", callErrorKindName(error.kind)}, {"message", error.message}};
    if (error.statusCode)
        out["statusCode"] = *error.statusCode;
    // Only the name of the problem is written; its address and model names are not copied into
    // this member.
    if (error.local)
        out["local"] = localServerProblemName(error.local->kind);
    return out;
}

nlohmann::json toJson(const ValidationError& error) {
    nlohmann::json out = {{"kind", validationErrorKindName(error.kind)}};
    // The two sizes are written for this kind alone, so a reader must check kind before expecting
    // them.
    if (error.kind == ValidationErrorKind::SizeExceeded) {
        out["actual"] = error.actual;
        out["limit"] = error.limit;
    }
    // Nested under its own key, and fieldPath is added only when the issue could be tied to a
    // field.
    if (error.diagnostic) {
        nlohmann::json diagnostic = {{"code", error.diagnostic->code},
                                     {"operationId", error.diagnostic->operationId},
                                     {"requestId", error.diagnostic->requestId},
                                     {"retryOrdinal", error.diagnostic->retryOrdinal}};
        if (error.diagnostic->fieldPath)
            diagnostic["fieldPath"] = *error.diagnostic->fieldPath;
        out["diagnostic"] = diagnostic;
    }
    return out;
}

} // namespace lumetra::ai
