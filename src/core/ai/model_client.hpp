#pragma once
// The chat-completions client (OpenRouter protocol) with the transport retry policy.
#include "core/ai/types.hpp"
#include "core/base/abort.hpp"

#include <QCoroTask>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumetra::net {
class NetworkAccess; // the application's network access: no POST is sent twice
}

namespace lumetra::ai {

// Local: a model server on the user's computer (or one they run themselves), OpenAI-compatible.
enum class Transport { Direct, Proxy, Local };

// A configured route to one model: built per task by the provider resolution, never cached.
struct ModelHandle {
    std::string modelId;
    std::string baseUrl;    // requests go to baseUrl + "/chat/completions"
    std::string credential; // bearer; empty means none (allowed only for a local server)
    Transport transport = Transport::Direct;
};

struct RetryPolicy {
    int maxRetries = 2;        // further tries after the first
    int initialDelayMs = 2000; // before the first retry, doubled for each further one
    int maxServerDelayMs =
        60000; // a server-given delay at or beyond this is ignored unless shorter than ours
};

// One successful answer of the service (the content may still be empty or not JSON).
struct ChatCompletion {
    std::string content;
    std::string finishReason;
    std::optional<std::int64_t> promptTokens;
    std::optional<std::int64_t> completionTokens;
    std::optional<double> cost; // only when the usage report carries a number
    std::string generationId;
};

// A failed call, after the client's own retries. Never carries the request or the reply body.
class ModelCallError : public std::runtime_error {
public:
    enum class Cause { Http, Connection, MissingCredential };
    ModelCallError(Cause cause, std::string message, std::optional<int> statusCode = std::nullopt,
                   std::string errorCode = {});
    Cause cause() const { return cause_; }
    std::optional<int> statusCode() const { return statusCode_; }
    // Socket-style code of a connection failure (ECONNREFUSED, ECONNRESET, ETIMEDOUT, ENOTFOUND, …).
    const std::string& errorCode() const { return errorCode_; }
    bool retryable() const;
    std::optional<int> retryAfterMs; // the server's delay, when it sent one
    int tries = 1;
    std::optional<LocalServerProblem> local; // a local server's failure the user can act on

private:
    Cause cause_;
    std::optional<int> statusCode_;
    std::string errorCode_;
};

// The delay a response asks for: retry-after-ms (milliseconds) first, then retry-after (seconds or an HTTP
// date).
std::optional<int>
serverRetryDelayMs(const std::string& retryAfterMs, const std::string& retryAfter,
                   std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// The wait before retry number retry (0 for the first retry).
int retryDelayMs(const RetryPolicy& policy, int retry, std::optional<int> serverDelayMs);

class ModelClient {
public:
    // Without a manager the client makes its own.
    explicit ModelClient(net::NetworkAccess* network = nullptr, RetryPolicy policy = {});
    ~ModelClient();
    ModelClient(const ModelClient&) = delete;
    ModelClient& operator=(const ModelClient&) = delete;

    const RetryPolicy& policy() const { return policy_; }
    void setPolicy(RetryPolicy policy) { policy_ = policy; }

    // POSTs body to the handle's /chat/completions. Throws ModelCallError, or AbortError when signal fires.
    // maxRetries overrides the policy's number of further tries.
    QCoro::Task<ChatCompletion> complete(ModelHandle handle, nlohmann::ordered_json body,
                                         AbortSignalPtr signal, std::optional<int> maxRetries = std::nullopt);

    // The model ids a local server offers: GET <base>/models, or Ollama's own GET /api/tags on the same
    // server where that answers 404. Throws ModelCallError (no retries), or AbortError when signal fires.
    QCoro::Task<std::vector<std::string>> listModels(std::string baseUrl, std::string credential,
                                                     AbortSignalPtr signal);

private:
    QCoro::Task<ChatCompletion> once(const ModelHandle& handle, const QByteArray& body,
                                     const AbortSignalPtr& signal);
    QCoro::Task<QByteArray> get(const std::string& url, const std::string& credential,
                                const AbortSignalPtr& signal);
    // What a failed local call means for the user; may ask the server for its models.
    QCoro::Task<void> explainLocalFailure(const ModelHandle& handle, ModelCallError& error,
                                          const AbortSignalPtr& signal);

    net::NetworkAccess* network_;
    bool ownsNetwork_;
    RetryPolicy policy_;
};

// Parses a 200 body of the service; throws ModelCallError (status 200) for an error carried in the body.
ChatCompletion parseChatCompletion(const std::string& body);
// The model ids of a /v1/models or /api/tags answer; throws ModelCallError (status 200) when it is neither.
std::vector<std::string> parseModelList(const std::string& body);
// "host:port" of a base URL, the port implied by the scheme when absent ("" for an unusable URL).
std::string serverAddress(const std::string& baseUrl);

} // namespace lumetra::ai
