#pragma once

#include "common/Scheduler.h"
#include "common/Timer.h"
#include "platform/core/Journal.h"
#include "platform/services/DisplayServer.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kivo::watchdog {

// Exit statuses.
inline constexpr int visibleAgain = 0;
inline constexpr int badArguments = 2;
inline constexpr int callbackUnavailable = 3;
inline constexpr int noTarget = 4;
inline constexpr int cannotTurnOff = 5;

inline constexpr Seconds checkInterval{0.5};

struct Arguments {
    pid_t pid = 0;
    platform::DisplayID displayID = 0;
};

// PID and DISPLAY_ID, each a whole decimal text; nothing when the count or a text is wrong.
std::optional<Arguments> parseArguments(const std::vector<std::string>& arguments);

// Keeps the built-in display off while an external display shows an image, and turns it back on once no
// external display has been seen in two checks in a row or the application is gone.
class Watchdog {
  public:
    Watchdog(platform::DisplayServer& server, Scheduler& scheduler, std::function<bool()> applicationGone,
             platform::DisplayID preferredID);
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Registers for reconfiguration events, turns the target off and runs the first check at once;
    // further checks follow on the scheduler every half second. `onExit` gets the exit status, once.
    void start(std::function<void(int status)> onExit);

    // The reconfiguration callback.
    void reconfigured(platform::DisplayID id, std::uint32_t flags);

    std::optional<platform::DisplayID> target() const { return target_; }
    std::int64_t missCount() const { return misses_; }
    bool isRemoved(platform::DisplayID id) const;
    bool hasEnded() const { return ended_; }

  private:
    void exit(int status);
    bool turnOffTarget();
    void check();
    bool externalDisplayPresent(const std::vector<platform::DisplayID>& skyLightList);
    bool bringBack();

    platform::DisplayServer& server_;
    Scheduler& scheduler_;
    std::function<bool()> applicationGone_;
    platform::DisplayID preferredID_;
    std::function<void(int)> onExit_;
    platform::JournalSubscription subscription_;
    std::optional<platform::DisplayID> target_;
    std::int64_t misses_ = 0;
    bool ended_ = false;
    OneShotTimer nextCheck_;

    mutable std::mutex lock_;
    std::set<platform::DisplayID> removedExternalIDs_;
};

} // namespace kivo::watchdog
