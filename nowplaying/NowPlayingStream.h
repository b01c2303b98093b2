#pragma once

#include "common/Scheduler.h"
#include "nowplaying/NowPlayingEmitter.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kivo::nowplaying {

// The framework's entry points as the stream calls them; each completion runs later on the given queue.
struct MediaRemoteFunctions {
    std::function<void(Scheduler& queue)> registerForNotifications;
    std::function<void(Scheduler& queue, std::function<void(std::int32_t pid)>)> getPID;
    std::function<void(Scheduler& queue, std::function<void(std::uint8_t playing)>)> getIsPlaying;
    std::function<void(Scheduler& queue, std::function<void(const std::optional<InfoDictionary>& info)>)> getInfo;
};

// Changes can arrive without a notification; polling this often catches them.
inline constexpr Seconds pollInterval{2.0};

// The notifications that start a refresh, in the order they are observed.
extern const std::array<const char*, 4> nowPlayingNotificationNames;

// Streams the now-playing state as lines. Everything but scheduleRefresh runs on the main queue.
class NowPlayingStream {
  public:
    NowPlayingStream(Scheduler& mainQueue, MediaRemoteFunctions functions,
                     std::function<void(const std::string& line)> writeLine);

    void registerForNotifications();
    // Asks for PID, playing state and info in turn and emits what they answer. Refreshes may overlap;
    // each emits on its own.
    void refresh();
    // Refreshes every pollInterval, the first time one interval from now.
    void startPolling();
    // From any thread: submits a refresh to the main queue.
    void scheduleRefresh();

  private:
    void poll();

    Scheduler& mainQueue_;
    MediaRemoteFunctions functions_;
    std::function<void(const std::string&)> writeLine_;
    NowPlayingEmitter emitter_;
};

} // namespace kivo::nowplaying
