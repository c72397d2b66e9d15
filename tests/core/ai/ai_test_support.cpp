#include "ai_test_support.hpp"

#include <gtest/gtest.h>

namespace lumetra::ai::test {

namespace {

std::unique_ptr<lumetra::testing::LlmEmulator> instance;

class EmulatorEnvironment : public ::testing::Environment {
public:
    void TearDown() override { instance.reset(); }
};

[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(new EmulatorEnvironment);

} // namespace

lumetra::testing::LlmEmulator& emulator() {
    if (!instance)
        instance = std::make_unique<lumetra::testing::LlmEmulator>();
    return *instance;
}

} // namespace lumetra::ai::test
