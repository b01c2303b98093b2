#pragma once

#include "platform/services/SystemVersion.h"

#include <filesystem>
#include <string>

// Test and kivo-sim control of the machine's operating system version.

namespace kivo::platform {

// A version such as "27.1". Throws std::invalid_argument when it does not start with a number.
void setSystemVersion(const std::filesystem::path& root, const std::string& version);

} // namespace kivo::platform
