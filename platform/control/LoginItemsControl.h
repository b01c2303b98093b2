#pragma once

#include "platform/services/LoginItems.h"

#include <filesystem>
#include <optional>
#include <string>

// Test and kivo-sim control of the login-item service, apart from what the application calls.

namespace kivo::platform {

// Sets the status as the system would report it.
void setLoginItemStatus(const std::filesystem::path& root, LoginItemStatus status);
// When on, a registration waits for the user's approval instead of taking effect.
void setLoginItemApprovalRequired(const std::filesystem::path& root, bool required);
bool loginItemApprovalRequired(const std::filesystem::path& root);
// The user approves a waiting registration in System Settings; false when none was waiting.
bool approveLoginItem(const std::filesystem::path& root);
// Makes "register" or "unregister" fail with the text, or succeed again (nothing). Throws
// std::invalid_argument for another operation.
void setLoginItemFailure(const std::filesystem::path& root, const std::string& operation,
                         const std::optional<std::string>& description);
std::optional<std::string> loginItemFailure(const std::filesystem::path& root, const std::string& operation);

} // namespace kivo::platform
