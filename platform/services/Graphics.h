#pragma once

#include <cstdint>

// The machine's graphics: whether a GPU device is there for drawing (the overlays' extended-range
// views need one), and each screen's maximum potential extended-dynamic-range value.
//
// State: the machine's "graphics.json" (service "graphics"):
//
//   {"device": true, "maxEDR": {"1": 16.0}}   // displays without an entry report 1.0 (no headroom)

namespace kivo::platform {

inline constexpr const char* graphicsService = "graphics";

bool graphicsDeviceAvailable();
double maximumPotentialEDR(std::uint32_t displayID);

} // namespace kivo::platform
