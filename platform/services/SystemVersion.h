#pragma once

#include <optional>
#include <string>

// The operating system version the machine runs ("system.json": {"version": "26.0"}); a machine without
// one runs defaultSystemVersion.

namespace kivo::platform {

inline constexpr const char* defaultSystemVersion = "26.0";
// The service whose file holds it.
inline constexpr const char* systemVersionService = "system";

std::string systemVersion();
// The number before defaultSystemVersion's first dot: what kivo goes by while no version is known.
int defaultSystemMajorVersion();
// The number before the first dot; the default's when the version does not start with one.
int systemMajorVersion();
// The same, or nothing when the machine's file cannot be read: no version is known then.
std::optional<int> readSystemMajorVersion();

} // namespace kivo::platform
