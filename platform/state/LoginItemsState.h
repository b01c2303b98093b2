#pragma once

#include "platform/services/LoginItems.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// Reading the login-item state (its format is described in LoginItems.h).

namespace kivo::platform {

// The stored status; a missing or unknown one reads as not registered.
LoginItemStatus loginItemStatusIn(const nlohmann::json& state);
// The error text "register" or "unregister" is set to fail with.
std::optional<std::string> loginItemFailureIn(const nlohmann::json& state, const std::string& operation);

} // namespace kivo::platform
