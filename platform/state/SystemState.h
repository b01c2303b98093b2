#pragma once

namespace kivo::platform {

// The operating system version (the format is described in SystemVersion.h).
inline constexpr const char* systemService = "system";

} // namespace kivo::platform
