// Where the popup goes on a monitor: top-right, the margin scaled by the device pixel ratio.
#include "shell/popup/native_popup.hpp"

#include <gtest/gtest.h>

namespace {

TEST(LinuxPopupPosition, TopRightWithTheScaledMargin) {
    const struct {
        QRect monitor; // logical
        qreal dpr;
        int widthPx;
        QPoint expected; // logical
    } cases[] = {
        {{0, 0, 1280, 800}, 1.0, 400, {868, 12}},
        {{0, 0, 1280, 800}, 2.0, 800, {868, 12}}, // 24 physical pixels from the edges
        {{0, 0, 1280, 800}, 1.5, 600, {868, 12}}, // 18
        {{1280, 0, 1920, 1080}, 1.0, 400, {2788, 12}},
        {{0, 0, 1280, 800}, 1.0, 420, {848, 12}},                 // the outer width, not the configured one
        {{0, 200, 1024, 768}, 1.25, 500, {1024 - 400 - 12, 212}}, // 15 px margin: 12 logical
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpr);
        EXPECT_EQ(lumetra::shell::popup::NativePopup::position(c.monitor, c.dpr, c.widthPx), c.expected);
    }
}

} // namespace
