#pragma once

namespace kivo::platform {

// Sleep and the screen lock (the format is described in Session.h).
inline constexpr const char* sessionService = "session";

} // namespace kivo::platform
