// The order of release versions, as the updater decides whether a manifest names a newer one.
#include "core/app/updates/version.hpp"

#include <gtest/gtest.h>

using lumetra::updates::isNewerVersion;

namespace {

// aIsNewer means strictly newer, so false stands for equal as well as older.
struct VersionCase {
    const char* name;
    const char* a;
    const char* b;
    bool aIsNewer;
};

// Several pairs appear in both orders, because a false alone does not tell equal from older. Parts
// compare as numbers: in "1.010" against "1.9" it is 10 against 9. In "1.x.1" the x reads as 0,
// which leaves 1.0.1 against 1.0.0.
const VersionCase kCases[] = {
    {"minor beats patch", "0.8.0", "0.7.1", true},
    {"older is not newer", "0.7.1", "0.8.0", false},
    {"equal is not newer", "0.7.1", "0.7.1", false},
    {"release beats its pre-release", "1.0.0", "1.0.0-beta", true},
    {"pre-release is not newer than its release", "1.0.0-beta", "1.0.0", false},
    {"two pre-releases of one version are equal", "1.0.0-beta.2", "1.0.0-beta.1", false},
    {"missing part counts as zero", "1.0", "1.0.0", false},
    {"missing part counts as zero, other side", "1.0.0", "1.0", false},
    {"leading v is dropped", "v0.7.2", "0.7.1", true},
    {"leading v on the older side", "0.7.2", "v0.7.3", false},
    {"numbers, not text: 10 beats 9", "0.10.0", "0.9.0", true},
    {"build metadata is ignored", "1.2.3+build.7", "1.2.3", false},
    {"build metadata is not a pre-release", "1.2.3", "1.2.3+build.7", false},
    {"pre-release of a newer version beats an older release", "0.8.0-rc.1", "0.7.9", true},
    {"unreadable part counts as zero", "1.x.1", "1.0.0", true},
    {"digits before letters are read", "1.2a", "1.1", true},
    {"longer than 64 bits still compares", "1.99999999999999999999999", "1.99999999999999999999998", true},
    {"leading zeros do not count", "1.010", "1.9", true},
    {"empty is oldest", "0.0.1", "", true},
};

class VersionOrderTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionOrderTest, ComparesAsReleases) {
    const auto& c = GetParam();
    EXPECT_EQ(isNewerVersion(c.a, c.b), c.aIsNewer) << c.a << " vs " << c.b;
}

// GoogleTest accepts just letters, digits and underscores in these names, so the rest becomes an
// underscore. The results must stay unique: two names that differ in punctuation alone would
// clash.
INSTANTIATE_TEST_SUITE_P(Versions, VersionOrderTest, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    // The cast is needed because std::isalnum is undefined for negative char values.
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

} // namespace
