#pragma once

// The system's light or dark mode, as a person sets it for the whole machine ("system.json":
// {"appearance": "dark"}). A machine without the field is light.

#include <optional>

namespace kivo::platform {

// Posted when a person switches the system's mode: {"dark": true|false}.
inline constexpr const char* systemAppearanceChangedEvent = "system.appearanceChanged";

// Nothing while the machine's file cannot be read.
std::optional<bool> readSystemAppearanceIsDark();
// Light when it cannot be read.
bool systemAppearanceIsDark();

} // namespace kivo::platform
