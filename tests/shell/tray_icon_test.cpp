// The tray and window images: drawn from their SVG sources, with a light glyph on a dark ground so that
// either kind of panel shows them.
#include "shell/common/icons.hpp"
#include "shell/qt_tray.hpp"

#include <QImage>
#include <gtest/gtest.h>

namespace {

struct Tones {
    int light = 0; // opaque pixels a dark panel shows
    int dark = 0;  // opaque pixels a light panel shows
};

// Counts how many pixels read as light and as dark at one size. Luma between 0.5 and 0.85 adds to
// neither count, so the two can sum to less than the image, and alpha below 200 drops soft edges.
Tones tonesOf(const QIcon& icon, int size) {
    const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    Tones tones;
    // The bounds come from the image because QIcon::pixmap may return a size other than the one
    // asked for.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() < 200)
                continue;
            const double luma = (0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF());
            if (luma > 0.85)
                ++tones.light;
            else if (luma < 0.5)
                ++tones.dark;
        }
    return tones;
}

TEST(TrayIcon, EveryStateHasALightGlyphOnADarkGround) {
    using lumetra::platform::TrayImage;
    for (TrayImage image : {TrayImage::Mark, TrayImage::Hourglass, TrayImage::Check, TrayImage::Cross}) {
        SCOPED_TRACE(int(image));
        const QIcon icon = lumetra::shell::trayIcon(image);
        ASSERT_FALSE(icon.isNull());
        for (int size : {22, 44}) {
            const Tones tones = tonesOf(icon, size);
            const int area = size * size;
            // Integer shares of the area: at 22 pixels (484 in all) more than 24 light and more
            // than 161 dark, at 44 pixels (1936) more than 96 and more than 645.
            EXPECT_GT(tones.light, area / 20) << size;
            EXPECT_GT(tones.dark, area / 3) << size;
        }
    }
}

TEST(TrayIcon, TheStatesLookDifferent) {
    using lumetra::platform::TrayImage;
    const auto image = [](TrayImage i) { return lumetra::shell::trayIcon(i).pixmap(44, 44).toImage(); };
    EXPECT_NE(image(TrayImage::Mark), image(TrayImage::Hourglass));
    EXPECT_NE(image(TrayImage::Check), image(TrayImage::Cross));
    EXPECT_NE(image(TrayImage::Mark), image(TrayImage::Check));
}

TEST(ApplicationIcon, IsTheMarkAtWindowSizes) {
    const QIcon icon = lumetra::shell::applicationIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_FALSE(icon.availableSizes().isEmpty());
    // More than 204 of the 4096 pixels have to be light.
    EXPECT_GT(tonesOf(icon, 64).light, 64 * 64 / 20);
}

} // namespace
