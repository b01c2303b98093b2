#pragma once

namespace kivo::platform {

// The accessibility display options (the format is described in DisplayOptions.h).
inline constexpr const char* accessibilityService = "accessibility";

} // namespace kivo::platform
