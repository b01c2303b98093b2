#pragma once

namespace kivo::platform {

// The accessibility display options (the format is described in Accessibility.h).
inline constexpr const char* accessibilityService = "accessibility";

} // namespace kivo::platform
