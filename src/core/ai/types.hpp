#pragma once
// The vocabulary of model tasks: modes, usage, and the classified failures a task can end with.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumetra::ai {

enum class Mode { Check, Ask, Exercise, Explain, VocabBatch };

std::string modeName(Mode mode); // check, ask, exercise, explain, vocab_batch
// The input limit of the mode, in UTF-16 code units.
std::size_t modeInputLimit(Mode mode);

struct ChatMessage {
    std::string role; // system, user or assistant
    std::string content;
    bool operator==(const ChatMessage&) const = default;
};

// A multi-step flow hands its own operation id and path to the runner.
struct DiagnosticContext {
    std::string operationId;
    std::string path;
};

struct Usage {
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
    std::int64_t totalTokens = 0;
    std::int64_t durationMs = 0;
    std::optional<double> costUsd; // only when the provider reported a number
};

enum class CallErrorKind { RateLimit, AuthError, ServerError, Network, Unknown };
std::string callErrorKindName(CallErrorKind kind); // rate_limit, auth_error, server_error, network, unknown

// A failure of a model server on the user's computer that the user can do something about.
struct LocalServerProblem {
    enum class Kind { Unreachable, ModelMissing, ContextTooLong };
    Kind kind = Kind::Unreachable;
    std::string address;             // host:port of the configured server
    std::string model;               // model_missing: the model asked for
    std::vector<std::string> models; // model_missing: the models the server has
};

std::string
localServerProblemName(LocalServerProblem::Kind kind); // unreachable, model_missing, context_too_long

struct CallError {
    CallErrorKind kind = CallErrorKind::Unknown;
    std::optional<int> statusCode;
    std::string message;
    std::optional<LocalServerProblem> local;
};

// Why a paid call did not give a usable answer: the route, the balance, the call itself, or an answer that
// did not match its schema (invalid) or did not cover all that was asked (incomplete).
enum class CallFailure {
    CreditsEmpty,
    CreditsUnavailable,
    Credentials,
    Network,
    Service,
    InvalidResponse,
    IncompleteResponse
};
std::string callFailureName(CallFailure failure); // credits_empty, credits_unavailable, credentials, …
// The error category of a diagnostic record: input (route and balance), transport or schema.
std::string callFailureCategory(CallFailure failure);

enum class ValidationErrorKind { SizeExceeded, StructuredOutputFailed };
std::string validationErrorKindName(ValidationErrorKind kind); // size_exceeded, structured_output_failed

struct OutputDiagnostic {
    std::string code = "invalid_model_output";
    std::optional<std::string> fieldPath;
    std::string operationId;
    std::string requestId;
    int retryOrdinal = 1;
};

struct ValidationError {
    ValidationErrorKind kind = ValidationErrorKind::SizeExceeded;
    std::size_t actual = 0;                     // size_exceeded: the input length
    std::size_t limit = 0;                      // size_exceeded: the mode's limit
    std::optional<OutputDiagnostic> diagnostic; // structured_output_failed
};

struct TaskOutput {
    nlohmann::json output; // validated, defaults applied
    Usage usage;
};

// Exactly one of: the validated output, a call error, a validation error. An abort is thrown, never returned.
using TaskResult = std::variant<TaskOutput, CallError, ValidationError>;

// JSON forms for the command layer and the UI.
nlohmann::json toJson(const Usage& usage);
nlohmann::json toJson(const CallError& error);
nlohmann::json toJson(const ValidationError& error);

} // namespace lumetra::ai
