#pragma once

#include <nlohmann/json.hpp>

namespace kivo::platform {

// Gives the displays state every field its writers rely on: the version, the next identifier, the
// private connection interface (all present) and the display list.
void ensureDisplaysShape(nlohmann::json& state);

} // namespace kivo::platform
