#pragma once
// Secrets in the desktop's Secret Service (through qtkeychain): one item per service and account.
#include "core/platform/platform.hpp"

namespace lumetra::shell::linux_backend {

class SecretServiceKeyStore : public platform::KeyStore {
public:
    QCoro::Task<Result<std::optional<std::string>>> read(const std::string& service,
                                                         const std::string& account) override;
    QCoro::Task<Result<void>> write(const std::string& service, const std::string& account,
                                    const std::string& secret) override;
};

} // namespace lumetra::shell::linux_backend
