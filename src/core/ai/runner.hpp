#pragma once
// The structured-output task runner: one request asking for a JSON object matching a schema, local
// validation, exactly one corrective retry, and a validated object with usage or a classified failure.
#include "core/ai/log.hpp"
#include "core/ai/model_client.hpp"
#include "core/ai/schema.hpp"
#include "core/ai/types.hpp"
#include "core/base/abort.hpp"

#include <QCoroTask>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::ai {

struct TaskRequest {
    ModelHandle model;
    Mode mode = Mode::Check;
    std::string systemPrompt;
    std::string userPrompt;
    Schema schema = Schema::object({});
    std::optional<std::string> rawInput; // the text whose length is limited; default userPrompt
    AbortSignalPtr abortSignal;
    std::optional<int> maxRetries; // transport retries; the practice answer check passes 0
    std::optional<int> maxOutputTokens;
    std::optional<double> frequencyPenalty;
    std::vector<ChatMessage> history; // user / assistant turns before the prompt
    std::optional<DiagnosticContext> diagnosticContext;
};

// The chat-completion body for one attempt with the given system prompt.
nlohmann::ordered_json buildChatRequest(const TaskRequest& request, const std::string& systemPrompt);

class TaskRunner {
public:
    TaskRunner(ModelClient& client, LogSink log = {}) : client_(client), log_(std::move(log)) {}

    // Returns the validated output, a call error or a validation error; an abort is rethrown to the caller.
    // Stateless between calls; any number may run at once.
    QCoro::Task<TaskResult> runStructuredTask(TaskRequest request);

private:
    ModelClient& client_;
    LogSink log_;
};

} // namespace lumetra::ai
