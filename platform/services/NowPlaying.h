#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kivo::platform {

// The machine's now-playing state ("nowplaying" service), which its private now-playing framework
// answers from: the playing application's PID, its is-playing answer and the info dictionary with typed
// values (a value may have the wrong type on purpose).

inline constexpr const char* nowPlayingService = "nowplaying";

inline constexpr const char* mediaRemoteFrameworkPath =
    "/System/Library/PrivateFrameworks/MediaRemote.framework/MediaRemote";

struct NowPlayingValue {
    enum class Type { string, data, number, boolean };
    Type type = Type::string;
    std::string bytes; // text or data
    double number = 0; // number, or 0/1 for a Boolean
    bool operator==(const NowPlayingValue&) const = default;
};

using NowPlayingInfo = std::map<std::string, NowPlayingValue>;

struct NowPlayingState {
    std::int32_t pid = 0;
    std::uint8_t playing = 0;
    std::optional<NowPlayingInfo> info; // nothing: the framework answers without a dictionary
    bool operator==(const NowPlayingState&) const = default;
};

// The state; changes and the framework's switches are in NowPlayingControl.h.
NowPlayingState readNowPlaying();

// The framework counts the info requests it answers, so a test can tell that a refresh happened.
void noteNowPlayingInfoRequest();
std::int64_t nowPlayingInfoRequests();

// The framework's entry points, in the order callers look them up.
const std::vector<std::string>& mediaRemoteEntryPoints();

// The fault switches: the framework missing from the machine, or present without one entry point.
struct NowPlayingFramework {
    bool present = true;
    std::string missingEntryPoint; // empty: all entry points present
};
NowPlayingFramework nowPlayingFramework();

} // namespace kivo::platform
