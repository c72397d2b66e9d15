// The body of a model service's 200 answer, before its content reaches the response schemas.
#include "core/ai/model_client.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)lumetra::ai::parseChatCompletion(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const lumetra::ai::ModelCallError&) {
        // The documented way a body is refused.
    }
    return 0;
}
