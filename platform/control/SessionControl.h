#pragma once

#include "platform/services/Session.h"

#include <filesystem>

// Test and kivo-sim control of sleep, wake and the session. Each changes the state and posts its event.

namespace kivo::platform {

void sleepMachine(const std::filesystem::path& root);
void wakeMachine(const std::filesystem::path& root);
void wakeScreens(const std::filesystem::path& root);
void activateSession(const std::filesystem::path& root);
void resignSession(const std::filesystem::path& root);
void setScreenLocked(const std::filesystem::path& root, bool locked);

} // namespace kivo::platform
