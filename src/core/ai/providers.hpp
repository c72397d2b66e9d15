#pragma once
// Which route a task takes to the model: the user's own OpenRouter key, the hosted proxy paid by the
// signed-in account's credits, or a model server the user runs (usually on this computer). The handle is
// built per task and never cached.
#include "core/ai/log.hpp"
#include "core/ai/model_client.hpp"
#include "core/app/settings_store.hpp"

#include <QCoroTask>
#include <functional>
#include <optional>
#include <string>

namespace lumetra::ai {

inline constexpr const char* kLocalProvider = "local";

// The stored settings this module reads.
struct ProviderSettings {
    bool preferOwnKey = false;
    std::string provider = "openrouter"; // the route taken instead of the account: openrouter or local
    std::string model = "google/gemini-3-flash-preview";
    std::string localBaseUrl = app::kDefaultLocalBaseUrl;
    std::string localModel;
    int localTimeoutSeconds = app::kDefaultLocalTimeoutSeconds;
};

// The local server is used where the own key would be: chosen over the account, or signed out.
bool usesLocalServer(const ProviderSettings& settings, bool signedIn);

// The key store (get_api_key). Returns the stored key (empty or none when there is none); throws on failure.
class ApiKeyStore {
public:
    virtual ~ApiKeyStore() = default;
    virtual QCoro::Task<std::optional<std::string>> getApiKey() = 0;
    // The optional key of a local server that asks for one; none by default.
    virtual QCoro::Task<std::optional<std::string>> getLocalServerKey() { co_return std::nullopt; }
};

// The signed-in account, as far as model access needs it.
class AccountSession {
public:
    virtual ~AccountSession() = default;
    virtual bool signedIn() const = 0;
    // The signed-in account's user id; none when signed out or unknown.
    virtual std::optional<std::string> userId() const = 0;
    // The current access token (refreshed as needed); none when the session has none. Throws when the
    // session cannot be queried.
    virtual QCoro::Task<std::optional<std::string>> accessToken() = 0;
};

struct ApiKeyResult {
    enum class Status { Ok, NoApiKey, KeyringError };
    Status status = Status::NoApiKey;
    std::string key;
    std::string error; // keyring_error
};

struct ProviderResolution {
    enum class Status { Ok, NoApiKey, KeyringError, NoSession };
    Status status = Status::NoSession;
    ModelHandle model;     // ok
    std::string accountId; // ok with proxy
    std::string error;     // keyring_error
    Transport transport() const { return model.transport; }
};

std::string
resolutionStatusName(ProviderResolution::Status status); // ok, no_api_key, keyring_error, no_session

class ProviderResolver {
public:
    // Base URLs: openRouter is the OpenRouter API base (…/api/v1), proxy the hosted proxy base (…/v1);
    // both are read at each resolution so a replaced endpoint takes effect at once. session may be null
    // (no account support yet): then every task takes the own-key route.
    ProviderResolver(std::function<ProviderSettings()> settings, ApiKeyStore& keys, AccountSession* session,
                     std::function<std::string()> openRouterBaseUrl,
                     std::function<std::string()> proxyBaseUrl, LogSink log = {});

    QCoro::Task<ApiKeyResult> readApiKey();
    // modelId is the current model setting; the local route sends its own model setting instead. A failing
    // session query is logged and rethrown.
    QCoro::Task<ProviderResolution> resolveModel(std::string modelId);

    // A flow's time-out: slow local models get the user's setting instead of the flow's standard one.
    int timeoutMs(int standardMs) const;
    // Tasks go to the model server the user runs (as the settings stand now).
    bool usesLocalServer() const;
    // The model id a task would send now: what callers record in the request journal.
    std::string effectiveModel(const std::string& modelId) const;

private:
    QCoro::Task<ProviderResolution> ownKey(std::string modelId);
    QCoro::Task<ProviderResolution> localServer(const ProviderSettings& settings);
    bool localRoute(const ProviderSettings& settings) const;

    std::function<ProviderSettings()> settings_;
    ApiKeyStore& keys_;
    AccountSession* session_;
    std::function<std::string()> openRouterBaseUrl_;
    std::function<std::string()> proxyBaseUrl_;
    LogSink log_;
};

} // namespace lumetra::ai
