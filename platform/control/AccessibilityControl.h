#pragma once

#include "platform/services/DisplayOptions.h"

#include <filesystem>

// Test and kivo-sim control of the accessibility display options.

namespace kivo::platform {

// Changes the option and posts accessibilityOptionsChangedEvent.
void setReduceMotion(const std::filesystem::path& root, bool on);

} // namespace kivo::platform
