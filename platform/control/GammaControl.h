#pragma once

#include <cstdint>

// Fault switches of the gamma tables, for kivo-sim and tests.

namespace kivo::platform {

// The system refuses new tables for the display.
void setGammaWritesRefused(std::uint32_t displayID, bool refused);
// The display's tables cannot be read.
void setGammaUnreadable(std::uint32_t displayID, bool unreadable);

} // namespace kivo::platform
