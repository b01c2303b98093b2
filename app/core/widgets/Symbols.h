#pragma once

#include <QIcon>

#include <string>

namespace kivo {

// The icon of a system symbol name that pages use ("display.2", "gearshape" ...): a line drawing of our
// own in the palette's text colour at paint time, so it follows the appearance. A name without a drawing
// gets a plain rounded square.
QIcon symbolIcon(const std::string& name);

// Whether the name has a drawing of its own.
bool hasSymbolDrawing(const std::string& name);

} // namespace kivo
