// Accelerator texts as the settings hold them, parsed for the X11 key grabs.
#include "shell/platform/linux/accelerator.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace lumetra::shell::linux_backend;

namespace {

// Checks the accelerator parser from both sides: one table of texts that must parse, with the
// modifier mask and key name each must give, and one of texts that must be refused, with the
// reason. A row runs under a trace of its own text, so a failure names the input that caused it.
struct Parsed {
    const char* text;
    unsigned modifiers;
    const char* keysym;
};

TEST(LinuxAccelerator, ParsesModifiersAndKeys) {
    // CommandOrControl folds onto Control here while plain Command gives Super, and letters come
    // out lower case even with Shift. In "Control++" the second plus is the key itself, so it
    // equals "Control+Plus".
    const Parsed cases[] = {
        {"Control+Shift+C", kModControl | kModShift, "c"},
        {"CommandOrControl+Shift+E", kModControl | kModShift, "e"},
        {"CmdOrCtrl+Alt+9", kModControl | kModAlt, "9"},
        {"Command+Space", kModSuper, "space"},
        {"Super+F12", kModSuper, "F12"},
        {"Meta+Option+Escape", kModSuper | kModAlt, "Escape"},
        {"Escape", 0, "Escape"},
        {"ctrl+shift+k", kModControl | kModShift, "k"},
        {"Control+Plus", kModControl, "plus"},
        {"Control++", kModControl, "plus"},
        {"Shift+,", kModShift, "comma"},
        {"Alt+PageDown", kModAlt, "Next"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parseAccelerator(c.text);
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        EXPECT_EQ(parsed.value().modifiers, c.modifiers);
        EXPECT_EQ(parsed.value().keysym, c.keysym);
    }
}

TEST(LinuxAccelerator, RefusesMalformedTexts) {
    // A modifier in last place is read as the key, hence unknown key "Shift" for "Control+Shift".
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"", "it is empty"},
        {"Control+", "empty part"},
        {"Control", "unknown key \"Control\""},
        {"Control+Shift", "unknown key \"Shift\""},
        {"Control+Control+C", "modifier Control given twice"},
        {"C+Control", "\"C\" is not a modifier"},
        {"Control+Hyper", "unknown key \"Hyper\""},
        {"F25", "unknown key \"F25\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parseAccelerator(c.text);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error(), std::string("invalid accelerator \"") + c.text + "\": " + c.reason);
    }
}

} // namespace
