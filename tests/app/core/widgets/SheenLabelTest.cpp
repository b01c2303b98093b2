#include "core/widgets/SheenLabel.h"

#include "common/VirtualTimeEnvironment.h"
#include "core/widgets/Appearance.h"
#include "core/widgets/LogoMotion.h"
#include "support/UiTest.h"
#include "support/app/Renders.h"

#include <QApplication>
#include <QHash>
#include <QImage>
#include <gtest/gtest.h>

#include <chrono>

namespace kivo {
namespace {

// The colour of the letters farthest from the background, from the label drawn with and without its text.
QRgb letters(SheenLabel& label, QRgb background) {
    auto draw = [&] {
        QImage image(label.size() * 4, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(4);
        image.fill(background);
        label.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    const QString text = label.text();
    const QImage with = draw();
    label.setText(QString());
    const QImage without = draw();
    label.setText(text);
    QRgb found = background;
    int farthest = -1;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x) {
            const QRgb a = with.pixel(x, y), b = without.pixel(x, y);
            const int distance =
                std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
            if (a != b && distance > farthest) {
                farthest = distance;
                found = a;
            }
        }
    return found;
}

// A secondary-tone sheen label (the About version) between two passes of its band, where it rests most
// of the time, reads as well as the secondary tone does.
TEST(SheenLabel, AtRestBetweenPassesOfTheBandItsSecondaryTextReadsWellInBothAppearances) {
    test::testApplication();
    VirtualTimeEnvironment time;
    SheenLabel label("Version 3.2.1 (321)", 0.18, time.main(), [] { return false; });
    label.setForegroundRole(QPalette::PlaceholderText);
    label.resize(220, 24);
    auto phase = [&] {
        const double wall = std::chrono::duration<double>(time.main().clock().wall().time_since_epoch()).count();
        return sheenPhase(secondsSinceReferenceDate(wall), 0.18);
    };
    // On to a moment when the band lies wholly outside the text.
    for (int step = 0; step < 100 && phase() > -sheenHalfWidth && phase() < 1 + sheenHalfWidth; ++step)
        time.advance(Seconds(0.1));
    ASSERT_TRUE(phase() <= -sheenHalfWidth || phase() >= 1 + sheenHalfWidth);
    label.show();
    QApplication::processEvents();
    ASSERT_TRUE(label.isAnimating());
    for (const auto& palette : {lightPalette(), darkPalette()}) {
        label.setPalette(palette);
        const QRgb background = palette.color(QPalette::Window).rgb();
        const double ratio = test::contrast(letters(label, background), background);
        EXPECT_GE(ratio, 3.0) << "light: " << (palette.color(QPalette::Window).lightness() > 128);
    }
}

} // namespace
} // namespace kivo
