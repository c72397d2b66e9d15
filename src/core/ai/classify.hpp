#pragma once
// Classification of failed calls and of replies that did not validate.
#include "core/ai/schema.hpp"
#include "core/ai/types.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::ai {

// A transport or service failure → call error (rate_limit, auth_error, server_error, network, unknown).
CallError classifyCallFailure(const std::exception& failure);

// A failure of structured output, as a chain: each node may have a cause and a list of nested errors.
struct OutputFailure {
    enum class Type { JsonParse, Schema, Other };
    Type type = Type::Other;
    std::string message;
    std::vector<SchemaIssue> issues; // Schema nodes
    std::shared_ptr<OutputFailure> cause;
    std::vector<std::shared_ptr<OutputFailure>> errors;
};

enum class OutputFailureKind { MalformedJson, SchemaMismatch, UnknownValidationFailure };

struct OutputFailureClass {
    OutputFailureKind kind = OutputFailureKind::UnknownValidationFailure;
    std::optional<std::string> fieldPath; // schema_mismatch only
};

// Breadth-first over causes and nested errors (at most 12 distinct nodes): a JSON parse error anywhere wins;
// else the first issue whose path is reportable gives the field path.
OutputFailureClass classifyOutputFailure(const std::shared_ptr<OutputFailure>& failure);

// The instruction appended to the system prompt for the corrective retry.
std::string correctiveInstruction(const OutputFailureClass& failure);

} // namespace lumetra::ai
