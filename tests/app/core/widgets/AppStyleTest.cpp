#include "support/UiTest.h"

#include "core/widgets/PageBlocks.h"
#include "support/app/Renders.h"

#include <QCheckBox>
#include <QStyleOptionButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cstdlib>

namespace kivo {
namespace {

// Where a check box draws its box, in the coordinates of `within`.
QRect indicatorRect(QCheckBox* box, QWidget* within) {
    QStyleOptionButton option;
    option.initFrom(box);
    auto rect = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    return rect.translated(box->mapTo(within, QPoint(0, 0)));
}

// The largest difference in grey between the area's pixels and the background colour.
int contrast(const QImage& image, const QRect& area, const QColor& background) {
    int most = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            most = std::max(most, std::abs(qGray(image.pixel(x, y)) - qGray(background.rgb())));
    return most;
}

// Every switch shows whether it is on or off, on a light, a dark and a glass page.
TEST(AppStyle, ASwitchShowsItsStateOnAndOffInEveryLook) {
    test::testApplication();
    GlassSurface surface(nullptr, 12);
    auto* layout = new QVBoxLayout(&surface);
    layout->setContentsMargins(20, 20, 60, 20);
    auto* off = new QCheckBox("Launch at Login", &surface);
    auto* on = new QCheckBox("Play App Sounds", &surface);
    on->setChecked(true);
    layout->addWidget(off);
    layout->addWidget(on);
    surface.resize(240, 100);
    for (const auto& [look, image] : test::renderLooks(surface, "switches")) {
        SCOPED_TRACE(look);
        const auto background = image.pixelColor(image.width() - 20, image.height() / 2);
        EXPECT_GE(contrast(image, indicatorRect(off, &surface), background), 60);
        // An on switch is filled with the accent colour.
        auto box = indicatorRect(on, &surface);
        auto fill = image.pixelColor(box.left() + box.width() / 4, box.top() + box.height() / 4);
        EXPECT_GT(fill.blue() - fill.red(), 80) << fill.name().toStdString();
    }
}

} // namespace
} // namespace kivo
