#pragma once

#include <cstdint>
#include <filesystem>

// The machine's graphics: whether a GPU device is there for drawing (the overlays' extended-range
// views need one), and each screen's maximum potential extended-dynamic-range value.
//
// State: the machine's "graphics.json" (service "graphics"):
//
//   {"device": true, "maxEDR": {"1": 16.0}}   // displays without an entry report 1.0 (no headroom)

namespace kivo::platform {

bool graphicsDeviceAvailable();
void setGraphicsDeviceAvailable(bool available);

double maximumPotentialEDR(std::uint32_t displayID);
void setMaximumPotentialEDR(std::uint32_t displayID, double value);

// A fresh machine has a device; its built-in display shows extended dynamic range.
void writeDefaultGraphics(const std::filesystem::path& root, bool empty);

} // namespace kivo::platform
