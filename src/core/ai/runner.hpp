#pragma once
// The structured-output task runner: one request asking for a JSON object matching a schema, local
// validation, exactly one corrective retry, and a validated object with usage or a classified failure.
#include "core/ai/log.hpp"
#include "core/ai/model_client.hpp"
#include "core/ai/schema.hpp"
#include "core/ai/types.hpp"
#include "core/base/abort.hpp"

#include <QCoroTask>
#include <functional>
#include <optional>
#include <set>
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

// How the reply's shape is asked for: the schema as response_format, or (for servers that refuse or ignore
// that) plain JSON mode with the schema stated in the system message.
enum class OutputFormat { JsonSchema, JsonObject };

// Where the local servers (and models) that need JSON mode are kept from one run of the app to the next.
class JsonModeMemory {
public:
    virtual ~JsonModeMemory() = default;
    virtual bool needsJsonMode(const std::string& baseUrl, const std::string& modelId) = 0;
    virtual void rememberJsonMode(const std::string& baseUrl, const std::string& modelId) = 0;
};

// The chat-completion body for one attempt with the given system prompt.
nlohmann::ordered_json buildChatRequest(const TaskRequest& request, const std::string& systemPrompt,
                                        OutputFormat format = OutputFormat::JsonSchema);

class TaskRunner {
public:
    TaskRunner(ModelClient& client, LogSink log = {}) : client_(client), log_(std::move(log)) {}

    // Returns the validated output, a call error or a validation error; an abort is rethrown to the caller.
    // Any number may run at once. The only state kept between calls is which local servers (and models)
    // need JSON mode, so each of them costs one refused request, not one per task; with a memory, not one
    // per run of the app either.
    QCoro::Task<TaskResult> runStructuredTask(TaskRequest request);

    bool usesJsonMode(const ModelHandle& model);
    // Kept from here on (it must live as long as the runner); without one the fallback lasts for this run.
    void keepJsonModeIn(JsonModeMemory* memory) { jsonModeMemory_ = memory; }

    // Told true when a task for a model server on this computer starts and false when it ends, however it
    // ends: slow local models are shown as working.
    void onLocalActivity(std::function<void(bool running)> listener) { localActivity_ = std::move(listener); }

private:
    void rememberJsonMode(const ModelHandle& model);

    ModelClient& client_;
    LogSink log_;
    std::function<void(bool)> localActivity_;
    std::set<std::string> jsonModeServers_; // base URL and model id
    JsonModeMemory* jsonModeMemory_ = nullptr;
};

} // namespace lumetra::ai
