#pragma once
// Secrets in the desktop's Secret Service (through qtkeychain): one item per service and account.
#include "core/platform/platform.hpp"

#include <map>
#include <string>
#include <utility>

namespace lumetra::shell::linux_backend {

class SecretServiceKeyStore : public platform::KeyStore {
public:
    QCoro::Task<Result<std::optional<std::string>>> read(const std::string& service,
                                                         const std::string& account) override;
    QCoro::Task<Result<void>> write(const std::string& service, const std::string& account,
                                    const std::string& secret) override;

private:
    // What was last read or written, per service and account. Every lookup through the Secret Service library
    // keeps about a kilobyte (its reply, the secret in it) for the rest of the process, and the API key is
    // needed for every correction; the item changes through write(), or in the keyring's own tools, which a
    // restart picks up.
    std::map<std::pair<std::string, std::string>, std::string> known_;
    int writes_ = 0;
};

} // namespace lumetra::shell::linux_backend
