#pragma once

#include "platform/services/BrightnessService.h"

#include <filesystem>
#include <string>

// Machine control of the brightness service, for kivo-sim and tests.

namespace kivo::platform {

// Sets the level as a person at the machine would (NaN stores a level that is not finite) and posts
// the changed event.
void setServiceBrightnessLevel(const std::filesystem::path& root, DisplayID id, double level);
void setServiceAccepts(const std::filesystem::path& root, DisplayID id, bool accepts);
// "get" or "set"; status 0 clears the refusal.
void setServiceStatus(const std::filesystem::path& root, DisplayID id, const std::string& operation,
                      BrightnessStatus status);
// "framework", "get", "set", "canChange" or "changed". Throws std::invalid_argument for another name.
void setBrightnessServicePart(const std::filesystem::path& root, const std::string& part, bool present);

} // namespace kivo::platform
