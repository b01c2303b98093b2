#pragma once

#include "platform/services/NowPlaying.h"

#include <functional>

// Machine control of the now-playing state, for kivo-sim and tests.

namespace kivo::platform {

// Changes the state under the machine's lock and posts "nowplaying.changed" to the journal, with
// "pidChanged", "playingChanged" and "infoChanged", so running frameworks post their notifications.
NowPlayingState changeNowPlaying(const std::function<void(NowPlayingState&)>& change);

// Records the framework's switches and relinks it in the machine. Throws std::invalid_argument for an
// unknown entry point.
void setNowPlayingFramework(const NowPlayingFramework& framework);

} // namespace kivo::platform
