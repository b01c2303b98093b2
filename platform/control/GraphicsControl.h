#pragma once

#include <cstdint>

// Machine control of the graphics, for kivo-sim and tests.

namespace kivo::platform {

// Whether a GPU device is there for drawing.
void setGraphicsDeviceAvailable(bool available);
void setMaximumPotentialEDR(std::uint32_t displayID, double value);

} // namespace kivo::platform
