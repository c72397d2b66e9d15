#include "core/text/correction_types.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace lumetra::text {
namespace {

// The core asks the model for these categories and the screens colour them from the tokens file: one list.
TEST(MistakeCategories, AreTheCategoriesTheScreensColour) {
    const auto tokens = nlohmann::json::parse(test::readFile(test::sourceDir() + "/src/ui/tokens.json"));
    EXPECT_EQ(tokens.at("categories").get<std::vector<std::string>>(), mistakeCategories());
}

} // namespace
} // namespace lumetra::text
