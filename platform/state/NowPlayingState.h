#pragma once

#include "platform/services/NowPlaying.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace kivo::platform {

// The now-playing fields of the state file; values of an unknown type are left out.
NowPlayingState nowPlayingStateFromJSON(const nlohmann::json& json);
void writeNowPlayingState(const NowPlayingState& state, nlohmann::json& json);

// Points the framework path inside the machine at the module built for the recorded switches (or
// removes it when the framework is switched off).
void linkNowPlayingFramework(const std::filesystem::path& root);

} // namespace kivo::platform
