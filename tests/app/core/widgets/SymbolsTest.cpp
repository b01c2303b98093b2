#include "support/UiTest.h"

#include "core/widgets/Symbols.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace kivo {
namespace {

QImage painted(const std::string& name) {
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintSymbol(painter, QRectF(0, 0, 32, 32), name, Qt::black);
    return image;
}

int inkedPixels(const QImage& image) {
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) inked += qAlpha(image.pixel(x, y)) > 0;
    return inked;
}

TEST(Symbols, TheDockSymbolsHaveDrawingsOfTheirOwnAndAnUnknownNameGetsThePlainSquare) {
    test::testApplication();
    const auto square = painted("no.such.symbol");
    EXPECT_EQ(painted("another.unknown"), square);
    EXPECT_FALSE(hasSymbolDrawing("no.such.symbol"));
    // Drawn as a square, and named where a test or a person can see it.
    EXPECT_TRUE(symbolsDrawnWithoutDrawing().count("no.such.symbol"));
    for (const char* name : {"dock.rectangle", "dock.arrow.down.rectangle", "eye.slash", "hare", "chevron.right",
                             "xmark.circle.fill", "keyboard.badge.ellipsis"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(hasSymbolDrawing(name));
        auto image = painted(name);
        EXPECT_GT(inkedPixels(image), 40);
        EXPECT_NE(image, square);
    }
    // The two Dock drawings share the frame and the bar; the arrow tells them apart.
    EXPECT_NE(painted("dock.rectangle"), painted("dock.arrow.down.rectangle"));
}

TEST(Symbols, ATileKeepsItsSizeAndNameAndDrawsTheSymbolOnAFaintFill) {
    test::testApplication();
    SymbolTile tile("eye.slash", 30, 9);
    EXPECT_EQ(tile.size(), QSize(30, 30));
    EXPECT_EQ(tile.accessibleName(), "eye.slash");
    auto image = tile.grab().toImage();
    // The faint fill shows inside the rounded corner but not in it, and the symbol is drawn on top.
    EXPECT_NE(image.pixelColor(15, 1), image.pixelColor(0, 0));
    EXPECT_EQ(image.pixelColor(29, 29), image.pixelColor(0, 0));
    SymbolTile unknown("no.such.symbol", 30, 9);
    EXPECT_NE(image, unknown.grab().toImage());
}

} // namespace
} // namespace kivo
