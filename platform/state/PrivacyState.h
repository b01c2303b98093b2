#pragma once

// The keys of the permissions state (its format is described in Privacy.h).

namespace kivo::platform {

inline constexpr const char* permissionsService = "permissions";
inline constexpr const char* accessibilityKey = "accessibility";
inline constexpr const char* inputMonitoringKey = "inputMonitoring";
inline constexpr const char* inputMonitoringGrantKey = "inputMonitoringGrant";
inline constexpr const char* resetCommandFaultKey = "tccutilFault";

} // namespace kivo::platform
