#pragma once
#include "testing/llm/llm_emulator.hpp"

namespace lumetra::testing {

// One emulator for a whole test binary: started on first use, stopped after the last test (before the
// event loop ends).
LlmEmulator& sharedEmulator();

} // namespace lumetra::testing
