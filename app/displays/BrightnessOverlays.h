#pragma once

// The software brightness overlays: one helper process per display that dims (or, with headroom, boosts)
// its picture, the animation towards each display's target level, and the write queue that hands each
// helper only the newest level. An overlay lasts from the first level that is not neutral (or from the
// headroom probe's neutral start) until its owner removes it: the display went offline or left the list,
// its brightness control was turned off, or it stayed neutral for `neutralOverlayDelay`. A helper that ends
// on its own is dropped and reported. Nothing of it is kept in settings.

#include "common/Scheduler.h"
#include "core/process/ChildProcess.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace kivo {

struct BrightnessOverlaysEnvironment {
    Scheduler& main;
    // Where the level lines go to the helpers, one at a time (a serial queue, so no helper that is slow to
    // read holds the main thread).
    Scheduler& writeQueue;
    ChildProcessLauncher& children;
    // The overlay tool for the display; none: not installed.
    std::function<std::optional<std::string>(std::uint32_t id)> locateHelper;
    // Whether the display has extended-dynamic-range headroom: its helper stays while it is neutral.
    std::function<bool(std::uint32_t id)> extendedRange;
    // A transient message for the user.
    std::function<void(std::string message)> say;
    // A display's helper ended on its own; its overlay is gone.
    std::function<void(std::uint32_t id)> helperStopped;
};

// Lives on the main thread, as long as its owner.
class BrightnessOverlays {
  public:
    explicit BrightnessOverlays(BrightnessOverlaysEnvironment environment);
    ~BrightnessOverlays();
    BrightnessOverlays(const BrightnessOverlays&) = delete;
    BrightnessOverlays& operator=(const BrightnessOverlays&) = delete;

    // Moves the display's overlay to `level` in steps (1.0 is neutral).
    void setTarget(std::uint32_t id, double level);
    // Starts the display's helper at `level` unless one runs.
    void start(std::uint32_t id, double level);
    // Ends the display's overlay: its animation, its pending writes and its helper, which puts the picture back.
    void remove(std::uint32_t id);
    // Ends the helper of every display that is not in `keep`.
    void removeAllBut(const std::set<std::uint32_t>& keep);

    // The level last handed to each display's helper (absent: neutral).
    const std::map<std::uint32_t, double>& levels() const { return levels_; }
    double level(std::uint32_t id) const;
    // Where the display's animation is heading; none while it is not animating.
    std::optional<double> target(std::uint32_t id) const;
    bool hasHelper(std::uint32_t id) const;

  private:
    // Each helper has a serial number, so the exit of a helper that was replaced or removed is not taken for
    // the exit of the current one.
    struct Helper {
        std::shared_ptr<ChildProcess> process;
        std::uint64_t serial = 0;
    };

    // Weak handle for work that comes back to the main thread: nothing runs once the overlays are gone.
    template <typename Function> auto guarded(Function function) {
        return [alive = std::weak_ptr<int>(alive_), function = std::move(function)](auto&&... arguments) {
            if (alive.lock()) function(std::forward<decltype(arguments)>(arguments)...);
        };
    }
    void animate(std::uint32_t id);
    void write(std::uint32_t id, double level);
    void queueLevel(std::uint32_t id, double level);
    void flushWrites(std::uint32_t id);
    void helperExited(std::uint32_t id, std::uint64_t serial);

    BrightnessOverlaysEnvironment env_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::map<std::uint32_t, Helper> helpers_;
    std::uint64_t serial_ = 0;
    std::map<std::uint32_t, double> targets_;
    std::set<std::uint32_t> animating_;
    std::map<std::uint32_t, TaskHandle> animationSteps_;
    std::map<std::uint32_t, double> levels_;
    // The newest level waiting for the write queue, and the displays whose write job runs.
    std::map<std::uint32_t, double> pendingLevels_;
    std::set<std::uint32_t> scheduledWrites_;
    // The end of a neutral helper, `neutralOverlayDelay` after it went neutral.
    std::map<std::uint32_t, TaskHandle> neutralWork_;
};

} // namespace kivo
