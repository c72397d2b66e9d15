/*
 * Creates the emulator on the first sharedEmulator() call and destroys it in a global test
 * environment's teardown.
 */
#include "testing/llm/shared_emulator.hpp"

#include <gtest/gtest.h>
#include <memory>

namespace lumetra::testing {

namespace {

std::unique_ptr<LlmEmulator> instance;

class EmulatorEnvironment : public ::testing::Environment {
public:
    void TearDown() override { instance.reset(); }
};

// Registered during static initialization; GoogleTest takes ownership of the environment.
[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(new EmulatorEnvironment);

} // namespace

LlmEmulator& sharedEmulator() {
    if (!instance)
        instance = std::make_unique<LlmEmulator>();
    return *instance;
}

} // namespace lumetra::testing
