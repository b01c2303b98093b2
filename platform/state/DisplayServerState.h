#pragma once

#include <nlohmann/json.hpp>

namespace kivo::platform {

// Gives the displays state every field its writers rely on: the version, the next identifier, the
// private connection interface (all present) and the display list.
void ensureDisplaysShape(nlohmann::json& state);

// Keeps the main display at the global origin and the others placed around it, as the window server does
// after every change. The main is the display the arrangement was made around while it shows a screen;
// while it shows none (offline, or mirroring another) the first display that does, and the whole
// arrangement moves with it, so each display keeps its place beside the others and the one made around
// is main again once it is back. `arranged`: origins were set, and the display they put at the origin
// (if any) is the one the arrangement is made around from now on. The state's "arrangedAround" holds that
// display's identifier.
void keepMainAtOrigin(nlohmann::json& state, bool arranged = false);

} // namespace kivo::platform
