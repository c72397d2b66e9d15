/*
 * Chooses the route for a model task and builds the handle for it from the settings, the stored
 * keys and the account session. The local server is considered first, then the own key, and the
 * account's proxy is left for a signed-in user who does not prefer the own key. One shared test
 * decides on the local route, so the time-out and the model id reported to callers follow the same
 * rule as the resolution itself. Settings are read anew on each call, so two calls can differ if
 * the user changes them in between.
 */
#include "core/ai/providers.hpp"

#include "core/base/text.hpp"

#include <algorithm>

namespace lumetra::ai {

std::string resolutionStatusName(ProviderResolution::Status status) {
    switch (status) {
    case ProviderResolution::Status::Ok:
        return "ok";
    case ProviderResolution::Status::NoApiKey:
        return "no_api_key";
    case ProviderResolution::Status::KeyringError:
        return "keyring_error";
    case ProviderResolution::Status::NoSession:
        break;
    }
    return "no_session";
}

ProviderResolver::ProviderResolver(std::function<ProviderSettings()> settings, ApiKeyStore& keys,
                                   AccountSession* session, std::function<std::string()> openRouterBaseUrl,
                                   std::function<std::string()> proxyBaseUrl, LogSink log)
    : settings_(std::move(settings)), keys_(keys), session_(session),
      openRouterBaseUrl_(std::move(openRouterBaseUrl)), proxyBaseUrl_(std::move(proxyBaseUrl)),
      log_(std::move(log)) {}

QCoro::Task<ApiKeyResult> ProviderResolver::readApiKey() {
    std::optional<std::string> key;
    std::string failure;
    bool failed = false;
    try {
        key = co_await keys_.getApiKey();
    } catch (const std::exception& error) {
        failed = true;
        failure = error.what();
    } catch (...) {
        failed = true;
        failure = "key store failure";
    }
    ApiKeyResult result;
    if (failed) {
        result.status = ApiKeyResult::Status::KeyringError;
        // A key of nothing but blanks counts as missing, just like no key at all, so it never
        // reaches a request.
        result.error = failure;
    } else if (!key || trim(*key).empty()) {
        result.status = ApiKeyResult::Status::NoApiKey;
    } else {
        result.status = ApiKeyResult::Status::Ok;
        result.key = *key;
    }
    co_return result;
}

QCoro::Task<ProviderResolution> ProviderResolver::ownKey(std::string modelId) {
    const ApiKeyResult key = co_await readApiKey();
    ProviderResolution out;
    switch (key.status) {
    case ApiKeyResult::Status::NoApiKey:
        out.status = ProviderResolution::Status::NoApiKey;
        co_return out;
    case ApiKeyResult::Status::KeyringError:
        out.status = ProviderResolution::Status::KeyringError;
        out.error = key.error;
        co_return out;
    case ApiKeyResult::Status::Ok:
        break;
    }
    out.status = ProviderResolution::Status::Ok;
    out.model = ModelHandle{modelId, openRouterBaseUrl_(), key.key, Transport::Direct};
    co_return out;
}

bool usesLocalServer(const ProviderSettings& settings, bool signedIn) {
    // With the local provider set, a signed-in user without the own-key preference still goes
    // through the account; signing out or setting the preference switches to the local server.
    return settings.provider == kLocalProvider && (settings.preferOwnKey || !signedIn);
}

bool ProviderResolver::localRoute(const ProviderSettings& settings) const {
    return ai::usesLocalServer(settings, session_ && session_->signedIn());
}

bool ProviderResolver::usesLocalServer() const {
    // Without a settings function the defaults apply, and their provider is openrouter, so the
    // local route is off.
    return localRoute(settings_ ? settings_() : ProviderSettings{});
}

int ProviderResolver::timeoutMs(int standardMs) const {
    const ProviderSettings settings = settings_ ? settings_() : ProviderSettings{};
    // At least one second is used, so a setting of 0 gives 1000 ms rather than an immediate
    // time-out; 90 gives 90000.
    return localRoute(settings) ? std::max(1, settings.localTimeoutSeconds) * 1000 : standardMs;
}

std::string ProviderResolver::effectiveModel(const std::string& modelId) const {
    const ProviderSettings settings = settings_ ? settings_() : ProviderSettings{};
    return localRoute(settings) ? settings.localModel : modelId;
}

// The settings are taken by reference across a suspension; this holds because resolveModel keeps
// its copy alive while it awaits the result. The status is Ok even when the key could not be read.
QCoro::Task<ProviderResolution> ProviderResolver::localServer(const ProviderSettings& settings) {
    std::optional<std::string> key;
    try {
        key = co_await keys_.getLocalServerKey();
    } catch (...) {
        // The key is optional: most local servers need none, and one that does answers 401.
        logLine(log_, LogLevel::Warn, "local", "local server key unreadable; sending none");
    }
    ProviderResolution out;
    out.status = ProviderResolution::Status::Ok;
    // Routes are appended to the address: a slash typed at its end would double.
    std::string baseUrl = trim(settings.localBaseUrl);
    // The loop removes repeated slashes too: host/v1// becomes host/v1.
    while (!baseUrl.empty() && baseUrl.back() == '/')
        baseUrl.pop_back();
    out.model = ModelHandle{settings.localModel, baseUrl, key ? trim(*key) : std::string(), Transport::Local};
    co_return out;
}

QCoro::Task<ProviderResolution> ProviderResolver::resolveModel(std::string modelId) {
    // One copy serves the whole resolution, so a settings change during an await cannot mix two
    // routes.
    const ProviderSettings settings = settings_ ? settings_() : ProviderSettings{};
    if (localRoute(settings))
        co_return co_await localServer(settings);
    if (settings.preferOwnKey || !session_ || !session_->signedIn())
        co_return co_await ownKey(std::move(modelId));

    ProviderResolution out;
    // Set in advance, so each early return below reports a missing session; Ok is set only after
    // the last check.
    out.status = ProviderResolution::Status::NoSession;
    // Read before the token is awaited, to be compared with the session's user id afterwards.
    const std::optional<std::string> userId = session_->userId();
    if (!userId || userId->empty())
        co_return out;
    std::optional<std::string> token;
    try {
        token = co_await session_->accessToken();
    } catch (...) {
        logLine(log_, LogLevel::Warn, "proxy", "getSession failed");
        // Rethrown so that a session that cannot be queried stays distinct from one that has no
        // token, which returns NoSession.
        throw;
    }
    if (!token || token->empty())
        co_return out;
    ModelHandle handle{modelId, proxyBaseUrl_(), *token, Transport::Proxy};
    // The account may have changed while the token was fetched; a handle must never mix two accounts.
    if (session_->userId() != userId)
        co_return out;
    out.status = ProviderResolution::Status::Ok;
    out.model = std::move(handle);
    out.accountId = *userId;
    co_return out;
}

} // namespace lumetra::ai
