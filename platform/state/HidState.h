#pragma once

#include "platform/services/Hid.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace kivo::platform {

// A device entry of the HID state (or of a registry event); nothing for one without a registry id.
std::optional<HIDDevice> hidDeviceFromJSON(const nlohmann::json& entry);
nlohmann::json hidDeviceToJSON(const HIDDevice& device);

} // namespace kivo::platform
