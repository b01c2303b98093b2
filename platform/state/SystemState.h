#pragma once

namespace kivo::platform {

// The operating system version and the light or dark mode (described in SystemVersion.h and
// SystemAppearance.h).
inline constexpr const char* systemService = "system";

} // namespace kivo::platform
