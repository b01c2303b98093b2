#pragma once

// The system's light or dark mode, as a person sets it for the whole machine ("system.json":
// {"appearance": "dark"}). A machine without the field, or with an unreadable file, is light.

namespace kivo::platform {

// Posted when a person switches the system's mode: {"dark": true|false}.
inline constexpr const char* systemAppearanceChangedEvent = "system.appearanceChanged";

bool systemAppearanceIsDark();

} // namespace kivo::platform
