#pragma once

#include <string>

// The operating system version the machine runs ("system.json": {"version": "26.0"}); a machine without
// one runs defaultSystemVersion.

namespace kivo::platform {

inline constexpr const char* defaultSystemVersion = "26.0";

std::string systemVersion();
// The number before the first dot; the default's when the version does not start with one.
int systemMajorVersion();

} // namespace kivo::platform
