#pragma once

// The user's accessibility display options as the features read them ("accessibility.json":
// {"reduceMotion": false}). A machine without the file, or with an unreadable one, reduces no motion.

namespace kivo::platform {

// Posted when a person changes a display option: {"reduceMotion": true|false}.
inline constexpr const char* accessibilityOptionsChangedEvent = "accessibility.optionsChanged";

// The user asked for less movement on screen: animations are skipped.
bool reduceMotion();

} // namespace kivo::platform
