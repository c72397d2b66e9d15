// A sign-in link handed to the application (command line, the single-instance socket, the web site).
#include "core/account/auth_rules.hpp"

#include <cstdint>
#include <string>

using namespace lumetra::account;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    if (const auto link = parseCallbackUrl(url, "https://lumetra.dev")) {
        // Exactly one of a code and an error, a key to tell links apart, and no code longer than accepted
        // (a UTF-16 unit is at most three bytes of UTF-8).
        if (link->code.has_value() == link->error.has_value() || link->key.empty())
            __builtin_trap();
        if (link->code && link->code->size() > 3 * kMaxCallbackCodeLength)
            __builtin_trap();
    }
    (void)callbackParam(url, "code");
    (void)callbackParam(url, "error_description");
    return 0;
}
