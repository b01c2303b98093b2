#pragma once

#include "platform/services/DisplayServer.h"

#include <array>
#include <filesystem>

namespace kivo::platform {

// The entry points as the brightness state names them.
inline constexpr std::array<const char*, 4> brightnessEntryPointNames = {"get", "set", "canChange", "changed"};

// Posts "brightness.changed" for the display; a level that is not finite travels as null. The level is
// already set, so a journal that cannot be written drops the event rather than throwing.
void postBrightnessChanged(const std::filesystem::path& root, DisplayID id, double level);

} // namespace kivo::platform
