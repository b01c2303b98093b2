#pragma once

#include "platform/services/DisplayServer.h"

#include <nlohmann/json.hpp>

namespace kivo::platform {

// The monitor's entry in the DDC state, created with the default values the first time it is changed
// and with any field of the wrong type put back to its default.
nlohmann::json& mutableDDCMonitor(nlohmann::json& state, DisplayID id);

} // namespace kivo::platform
