#pragma once

#include "core/widgets/Appearance.h"

#include <QCoreApplication>
#include <QImage>
#include <QPalette>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kivo::test {

// The build's "renders" folder, where tests leave images for a person to look at; made when missing.
inline std::filesystem::path rendersFolder() {
    auto folder = std::filesystem::path(KIVO_TEST_BINARY_DIR) / "renders";
    std::filesystem::create_directories(folder);
    return folder;
}

// One of the looks a page is rendered in.
struct Look {
    const char* name;
    QPalette palette;
    AppTheme theme;
};

// Light, dark and dark glass.
inline std::vector<Look> pageLooks() {
    return {{"light", lightPalette(), AppTheme::standard},
            {"dark", darkPalette(), AppTheme::standard},
            {"dark-glass", darkPalette(), AppTheme::liquidGlass}};
}

// Saves `widget` in each look as "<name>-<look>.png" in the renders folder: the look's palette and theme
// and a glass opacity of 0.6 set on it, then `prepare` for whatever else a look needs, then shown. The
// images, by look name, for the test's own checks.
inline std::map<std::string, QImage> renderLooks(QWidget& widget, const std::string& name,
                                                 const std::function<void(const Look&)>& prepare = {}) {
    const auto folder = rendersFolder();
    std::map<std::string, QImage> images;
    for (const Look& look : pageLooks()) {
        SCOPED_TRACE(look.name);
        widget.setPalette(look.palette);
        setTheme(&widget, look.theme);
        setGlassOpacity(&widget, 0.6);
        if (prepare) prepare(look);
        widget.show();
        QCoreApplication::processEvents();
        auto image = widget.grab().toImage();
        EXPECT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(QString::fromStdString((folder / (name + "-" + look.name + ".png")).string())));
        images[look.name] = image;
    }
    return images;
}

// The relative luminance of a colour and the contrast ratio of two, as the readability guidelines
// measure them: normal text needs 4.5:1, large text and secondary text 3:1.
inline double luminance(QRgb rgb) {
    auto channel = [](int value) {
        double v = value / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}
inline double contrast(QRgb a, QRgb b) {
    const double first = luminance(a), second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// The lightness of an image 5 points in from its bottom-left corner: a page's background.
inline int backgroundLightness(const QImage& image) { return image.pixelColor(5, image.height() - 5).lightness(); }

} // namespace kivo::test
