#pragma once

#include <QIcon>
#include <QImage>

#include <optional>

namespace kivo {

// The white cube of the menu-bar item, 76 x 76 pixels, drawn on first use and kept for the process
// (nothing when the image cannot be made).
const std::optional<QImage>& drawMenuBarIcon();
// How many times the image was drawn in this process.
int menuBarIconDrawCount();

// The menu-bar item's icon: the image at scale 4, or the "cube.fill" symbol in white.
QIcon menuBarIcon();
QIcon menuBarIcon(const std::optional<QImage>& image);

} // namespace kivo
