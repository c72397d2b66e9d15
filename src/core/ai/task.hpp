#pragma once
// What every model task takes besides its text, and the one shape of what it gives back.
#include "core/ai/model_client.hpp"
#include "core/ai/types.hpp"
#include "core/base/abort.hpp"
#include "core/store/profiles_store.hpp"

#include <optional>
#include <string>
#include <variant>

namespace lumetra::ai {

// Everything a task needs besides the text.
struct TaskContext {
    ModelHandle model;
    store::LlmProfile profile;
    AbortSignalPtr abortSignal;
    std::optional<DiagnosticContext> diagnosticContext;
};

// The input was refused before any request; reason is the screening reason (empty, too-short, url, …).
struct InputRejected {
    std::string reason;
};

// Exactly one of: the output, a screening refusal, a call error, a validation error. An abort is thrown.
template <class T> using TaskOutcome = std::variant<T, InputRejected, CallError, ValidationError>;

} // namespace lumetra::ai
