#pragma once

#include "common/Clock.h"
#include "common/Scheduler.h"
#include "mouse/GlideCurve.h"
#include "mouse/MouseInput.h"
#include "platform/services/DisplayLink.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kivo {

struct SmoothScrollerEnvironment {
    MouseInputSystem& input;
    // The clock the glide is planned on, and that display-link output times are given on (uptime).
    const Clock& clock;
    // The display link's own thread.
    Scheduler& linkThread;
    // Where links are stopped, never under the scroller's lock.
    Scheduler& global;
    // Makes a display link for all active displays; nothing on failure.
    std::function<std::unique_ptr<platform::DisplayLink>(Scheduler&, platform::DisplayLink::OutputHandler)> makeLink =
        [](Scheduler& thread, platform::DisplayLink::OutputHandler handler) {
            return platform::DisplayLink::create(thread, std::move(handler));
        };
};

// Turns wheel steps into a glide of continuous pixel scroll events, one per display frame, wrapped in
// gesture phases and closed with an ended event. Three threads meet here (the tap thread adds steps,
// the display link's thread posts frames, the main thread ends gestures); one lock guards everything,
// and links are stopped only from the global queue, outside it.
class SmoothScroller : public std::enable_shared_from_this<SmoothScroller> {
  public:
    static std::shared_ptr<SmoothScroller> create(SmoothScrollerEnvironment environment);
    ~SmoothScroller();
    SmoothScroller(const SmoothScroller&) = delete;
    SmoothScroller& operator=(const SmoothScroller&) = delete;

    // One wheel step: lines already multiplied by the axis speed and negated when inverted.
    void addWheelStep(std::uint64_t flags, double vertical, double horizontal, double baseDuration, double acceleration,
                      double brake);
    void endGesture();
    // The display link's output handler.
    void displayLinkFired(double outputTime);

    // For tests and the settings preview.
    struct Snapshot {
        GlideCurve glideX, glideY;
        bool gliding = false;
        bool inGesture = false;
        bool running = false;
        int streak = 0;
        double framePeriod = 0;
        double sentX = 0, sentY = 0;
    };
    Snapshot snapshot() const;
    bool hasDisplayLink() const;

  private:
    explicit SmoothScroller(SmoothScrollerEnvironment environment);
    std::shared_ptr<platform::DisplayLink> makeDisplayLink();

    // Under the lock.
    void startDisplayLink();
    void advanceFrame(double time);
    void postScrollDelta(double dx, double dy);
    void endGestureLocked();
    void stopWhenIdle();

    SmoothScrollerEnvironment env_;
    mutable std::mutex lock_;
    std::shared_ptr<platform::DisplayLink> displayLink_;
    bool running_ = false;
    GlideCurve glideX_;
    GlideCurve glideY_;
    bool gliding_ = false;
    double frameTime_ = 0;
    double framePeriod_ = glide::defaultFramePeriod;
    double lastFrameAt_ = 0;
    double sentX_ = 0, sentY_ = 0;
    std::int64_t sentPointX_ = 0, sentPointY_ = 0;
    bool inGesture_ = false;
    double lastInput_ = 0;
    int streak_ = 0;
    std::uint64_t flags_ = 0;
};

} // namespace kivo
