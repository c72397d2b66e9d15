/*
 * Reads and writes a single key store item in coroutines that log each outcome and pass failures
 * on as results.
 */
#include "core/app/api_key.hpp"

#include "core/base/log.hpp"

namespace lumetra::app {

namespace {
const Logger keyringLog("keyring");
}

QCoro::Task<Result<std::string>> getApiKey(platform::KeyStore& store) {
    keyringLog.debug("reading API key");
    auto stored = co_await store.read(kApiKeyService, kApiKeyAccount);
    if (!stored) {
        keyringLog.error("failed to read API key: " + stored.error());
        co_return Error{stored.error()};
    }
    // The outer result tells whether the read worked, the inner optional whether an item exists.
    if (!stored.value()) {
        keyringLog.debug("no API key found");
        co_return std::string();
    }
    keyringLog.debug("API key found");
    co_return std::move(*stored.value());
}

// The key is taken by value so that it lives in the coroutine across the suspension; the store is
// a reference and must outlive the task.
QCoro::Task<Result<void>> saveApiKey(platform::KeyStore& store, std::string key) {
    keyringLog.info("saving API key");
    auto written = co_await store.write(kApiKeyService, kApiKeyAccount, key);
    if (!written) {
        keyringLog.error("failed to save API key: " + written.error());
        co_return written;
    }
    co_return Result<void>{};
}

} // namespace lumetra::app
