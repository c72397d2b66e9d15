#pragma once
// The user's own API key in the platform key store: one item, stored exactly as given. The key itself is
// never logged.
#include "core/base/result.hpp"
#include "core/platform/platform.hpp"

#include <QCoroTask>
#include <string>

namespace lumetra::app {

inline constexpr const char* kApiKeyService = "lumetra";
inline constexpr const char* kApiKeyAccount = "api-key";
// The optional key of a local model server (llama-server --api-key and the like).
inline constexpr const char* kLocalServerKeyAccount = "local-server-key";

// The stored key, "" when none is stored; the key store's error text for any other failure.
QCoro::Task<Result<std::string>> getApiKey(platform::KeyStore& store);
// Replaces the stored key (an empty text is stored as such).
QCoro::Task<Result<void>> saveApiKey(platform::KeyStore& store, std::string key);
// The same for the local server's key.
QCoro::Task<Result<std::string>> getLocalServerKey(platform::KeyStore& store);
QCoro::Task<Result<void>> saveLocalServerKey(platform::KeyStore& store, std::string key);

} // namespace lumetra::app
