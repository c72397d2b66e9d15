// A window and its frame kept inside a screen's work area: the size capped, never below the minimum, and the
// title bar on screen.
#include "shell/view/window_state.hpp"

#include <gtest/gtest.h>

namespace {

// Runs fitToWorkArea over a table of client rectangles, frame margins and work areas, all with the
// same 640x480 minimum. The expected rectangle is the client area without its frame, so the
// margins come off the work area first. The size is capped next, then the position is moved until
// the frame fits.
TEST(WindowFit, TheWindowAndItsFrameStayInsideTheWorkArea) {
    const QMargins titleBar(1, 21, 1, 1);
    const QSize minimum(640, 480);
    // With the top panel, 800x576 less the margins leaves 798x554, placed at x 0+1 and y 24+21=45.
    // Placed too low, y becomes 800-1-600=199. In the 600x400 area the minimum wins and the window
    // overflows right and bottom, keeping its title bar visible.
    const struct {
        const char* why;
        QRect client;
        QMargins frame;
        QRect workArea;
        QRect expected;
    } cases[] = {
        {"a screen exactly the window's size, no frame",
         {0, 0, 800, 600},
         {},
         {0, 0, 800, 600},
         {0, 0, 800, 600}},
        {"room to spare: unchanged", {100, 120, 800, 600}, titleBar, {0, 0, 1280, 800}, {100, 120, 800, 600}},
        {"800x600 with a top panel and a title bar",
         {0, 24, 800, 600},
         titleBar,
         {0, 24, 800, 576},
         {1, 45, 798, 554}},
        {"a bottom panel: the frame ends at the panel",
         {1, 21, 800, 600},
         titleBar,
         {0, 0, 800, 570},
         {1, 21, 798, 548}},
        {"placed too low on a large screen: moved up, not shrunk",
         {300, 500, 800, 600},
         titleBar,
         {0, 0, 1280, 800},
         {300, 199, 800, 600}},
        {"a saved spot left of a second monitor's edge",
         {1200, 10, 800, 600},
         titleBar,
         {1280, 0, 1920, 1080},
         {1281, 21, 800, 600}},
        {"a screen smaller than the minimum keeps the minimum and its title bar",
         {0, 0, 800, 600},
         titleBar,
         {0, 0, 600, 400},
         {1, 21, 640, 480}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(lumetra::shell::fitToWorkArea(c.client, c.frame, c.workArea, minimum), c.expected);
    }
}

} // namespace
