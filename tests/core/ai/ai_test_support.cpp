/*
 * Gives the AI tests their emulator by forwarding to the testing library's shared one.
 */
#include "ai_test_support.hpp"

#include "testing/llm/shared_emulator.hpp"

#include <gtest/gtest.h>

namespace lumetra::ai::test {

lumetra::testing::LlmEmulator& emulator() {
    return lumetra::testing::sharedEmulator();
}

} // namespace lumetra::ai::test
