/*
 * Tests the menu bar icon: the drawing is made once and reused, is 76 by 76 with transparent
 * corners and opaque white in the middle of each cube face, and shows at scale 4 from a 19-point
 * size without being drawn again. Without an image, the icon falls back to a white cube symbol.
 */
#include "support/UiTest.h"

#include "ui/MenuBarIcon.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

// Pixel rows run from the top; the drawing's y runs from the bottom.
QColor pixelAt(const QImage& image, int x, int y) { return image.pixelColor(x, 75 - y); }

TEST(MenuBarIcon, IsA76PixelWhiteCubeOnTransparencyDrawnOnce) {
    const auto& first = drawMenuBarIcon();
    ASSERT_TRUE(first.has_value());
    const auto& again = drawMenuBarIcon();
    // The same address twice: the drawing is kept and returned by reference, not made again.
    EXPECT_EQ(&first, &again);
    EXPECT_EQ(first->cacheKey(), again->cacheKey());
    EXPECT_EQ(menuBarIconDrawCount(), 1);
    EXPECT_EQ(first->size(), QSize(76, 76));

    // The four corners and two points just inside them are fully transparent.
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {75, 0}, {0, 75}, {75, 75}, {2, 2}, {73, 73}})
        EXPECT_EQ(pixelAt(*first, x, y).alpha(), 0) << x << "," << y;
    // The centre of each face's middle tile is opaque white.
    for (auto [x, y] : std::vector<std::pair<int, int>>{{38, 54}, {21, 27}, {55, 27}}) {
        auto color = pixelAt(*first, x, y);
        EXPECT_EQ(color.alpha(), 255) << x << "," << y;
        EXPECT_EQ(color.rgb() & 0xFFFFFF, 0xFFFFFFu) << x << "," << y;
    }
}

TEST(MenuBarIcon, IsShownAtScale4) {
    test::testApplication();
    auto icon = menuBarIcon();
    ASSERT_FALSE(icon.isNull());
    // 19 points at scale 4 is 76 pixels, the size of the drawing, and the draw count is still one,
    // so the cached image was used.
    auto pixmap = icon.pixmap(QSize(19, 19), 4.0);
    EXPECT_EQ(pixmap.size(), QSize(76, 76));
    EXPECT_EQ(menuBarIconDrawCount(), 1);
}

TEST(MenuBarIcon, WithoutAnImageTheItemShowsTheWhiteCubeSymbol) {
    test::testApplication();
    auto icon = menuBarIcon(std::nullopt);
    ASSERT_FALSE(icon.isNull());
    // At scale 2 the pixmap is 38 pixels square; its centre is opaque white and its top-left
    // corner transparent.
    auto image = icon.pixmap(QSize(19, 19), 2.0).toImage();
    auto centre = image.pixelColor(image.width() / 2, image.height() / 2);
    EXPECT_EQ(centre.alpha(), 255);
    EXPECT_EQ(centre.rgb() & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
}

} // namespace
} // namespace kivo
