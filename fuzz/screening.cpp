// The screening of a captured selection before any request, with each operation's rules.
#include "core/text/learner_text.hpp"

#include <cstdint>
#include <string_view>

using namespace lumetra::text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Corrections and gap tasks; Ask; look-up.
    for (const auto& [minLength, options] :
         {std::pair{std::size_t(3), ScreenOptions{}}, std::pair{std::size_t(1), ScreenOptions{}},
          std::pair{std::size_t(1), ScreenOptions{true, true}}}) {
        const ScreenResult result = screenInput(text, minLength, options);
        if (result.ok() && result.text != text)
            __builtin_trap(); // an accepted input is passed on exactly as given
    }
    return 0;
}
