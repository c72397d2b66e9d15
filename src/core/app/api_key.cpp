/*
 * Reads and writes two secrets in the platform key store, under one service name and separate
 * account names. Both public pairs go through the same two helpers, which take the account and a
 * label; log lines are built from that label and the store's error text, so the key's value stays
 * out of them.
 */
#include "core/app/api_key.hpp"

#include "core/base/log.hpp"

namespace lumetra::app {

namespace {

const Logger keyringLog("keyring");

// what names the secret in the log lines ("API key", "local server key").
QCoro::Task<Result<std::string>> readSecret(platform::KeyStore& store, const char* account,
                                            std::string what) {
    keyringLog.debug("reading " + what);
    auto stored = co_await store.read(kApiKeyService, account);
    if (!stored) {
        keyringLog.error("failed to read " + what + ": " + stored.error());
        co_return Error{stored.error()};
    }
    // A successful read may still hold no value. That case becomes an empty string, not an error,
    // so a caller cannot tell a missing key from one saved as empty text.
    if (!stored.value()) {
        keyringLog.debug("no " + what + " found");
        co_return std::string();
    }
    keyringLog.debug(what + " found");
    co_return std::move(*stored.value());
}

QCoro::Task<Result<void>> writeSecret(platform::KeyStore& store, const char* account, std::string what,
                                      std::string key) {
    keyringLog.info("saving " + what);
    auto written = co_await store.write(kApiKeyService, account, key);
    if (!written) {
        // The failure is logged here and handed back unchanged, so the caller sees the same text
        // as the log.
        keyringLog.error("failed to save " + what + ": " + written.error());
        co_return written;
    }
    co_return Result<void>{};
}

} // namespace

QCoro::Task<Result<std::string>> getApiKey(platform::KeyStore& store) {
    co_return co_await readSecret(store, kApiKeyAccount, "API key");
}

QCoro::Task<Result<void>> saveApiKey(platform::KeyStore& store, std::string key) {
    co_return co_await writeSecret(store, kApiKeyAccount, "API key", std::move(key));
}

QCoro::Task<Result<std::string>> getLocalServerKey(platform::KeyStore& store) {
    co_return co_await readSecret(store, kLocalServerKeyAccount, "local server key");
}

QCoro::Task<Result<void>> saveLocalServerKey(platform::KeyStore& store, std::string key) {
    co_return co_await writeSecret(store, kLocalServerKeyAccount, "local server key", std::move(key));
}

} // namespace lumetra::app
