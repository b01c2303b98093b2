#pragma once

#include "platform/services/Privacy.h"

#include <filesystem>
#include <optional>

// Test and kivo-sim control of the privacy permissions, apart from what the application calls.

namespace kivo::platform {

// Allows or withdraws a permission as the user would in System Settings. Allowing Input Monitoring
// that was not allowed records the moment, so processes already running need a restart to see it;
// a grant given "before running processes" reaches every process, as a fresh machine's grants do.
enum class GrantTime { now, beforeRunningProcesses };
void setPrivacyPermission(const std::filesystem::path& root, PrivacyService service, bool granted,
                          GrantTime when = GrantTime::now);

// Forgets the user's decision (the reset command's effect): the permission is no longer allowed.
void resetPrivacyPermission(const std::filesystem::path& root, PrivacyService service);

// The fault of the reset command: it fails with status 1, or it never ends.
enum class ResetCommandFault { none, fail, hang };
void setResetCommandFault(const std::filesystem::path& root, ResetCommandFault fault);
ResetCommandFault resetCommandFault(const std::filesystem::path& root);

// Whether an Input Monitoring grant is pending a restart for processes started before now (for kivo-sim
// show): the grant was recorded during this boot, and its time since boot.
std::optional<double> inputMonitoringGrantTime(const std::filesystem::path& root);

} // namespace kivo::platform
