#pragma once

#include "platform/services/SystemAppearance.h"

#include <filesystem>

// Test and kivo-sim control of the system's light or dark mode.

namespace kivo::platform {

// Switches the mode and posts systemAppearanceChangedEvent.
void setSystemAppearanceDark(const std::filesystem::path& root, bool dark);

} // namespace kivo::platform
