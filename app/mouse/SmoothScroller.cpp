/*
 * Turns wheel steps into a smooth, pixel-based continuous scroll gesture. addWheelStep plans an
 * eased glide per axis and starts a display link. Each frame, including the first one sent at
 * once, moves the glides on and posts the change as a scroll event. The first event of a gesture
 * carries phase 1, later ones 2, and the closing event, sent once both axes reach their end, 4.
 * lock_ guards all state. The link callback holds only a weak pointer, and stopping an idle link
 * is posted to the global queue and done outside lock_.
 */
#include "mouse/SmoothScroller.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kivo {

using platform::InputEventType;

namespace {
// Keeps an accumulated point delta within the 32-bit range of the event's wheel fields instead of
// wrapping.
std::int32_t clampToInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Rounds halves away from zero; values beyond about ±9.2e18 saturate, so the cast stays defined.
std::int64_t roundAway(double value) {
    double rounded = std::round(value);
    if (!(rounded > -9.2e18)) return std::numeric_limits<std::int64_t>::min();
    if (!(rounded < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(rounded);
}

SyntheticEvent pixelScroll() {
    SyntheticEvent event;
    event.type = InputEventType::scrollWheel;
    return event;
}
} // namespace

SmoothScroller::SmoothScroller(SmoothScrollerEnvironment environment) : env_(std::move(environment)) {}

std::shared_ptr<SmoothScroller> SmoothScroller::create(SmoothScrollerEnvironment environment) {
    // The shared_ptr has to own the scroller before makeDisplayLink runs, since weak_from_this is
    // empty until then.
    auto scroller = std::shared_ptr<SmoothScroller>(new SmoothScroller(std::move(environment)));
    {
        std::lock_guard lock(scroller->lock_);
        scroller->displayLink_ = scroller->makeDisplayLink();
    }
    // A zero-length marked scroll once at creation, so the first real glide finds the event path warm.
    auto& input = scroller->env_.input;
    scroller->env_.global.post([&input] {
        auto event = pixelScroll();
        event.wheelCount = 1;
        input.post(event, TapPoint::session);
    });
    return scroller;
}

SmoothScroller::~SmoothScroller() {
    if (displayLink_) displayLink_->stop();
}

std::shared_ptr<platform::DisplayLink> SmoothScroller::makeDisplayLink() {
    std::weak_ptr<SmoothScroller> weak = weak_from_this();
    // The weak capture keeps the link from owning the scroller; frames arriving after it is gone
    // do nothing.
    auto link = env_.makeLink(env_.linkThread, [weak](double outputTime) {
        if (auto scroller = weak.lock()) scroller->displayLinkFired(outputTime);
    });
    return std::shared_ptr<platform::DisplayLink>(std::move(link));
}

bool SmoothScroller::hasDisplayLink() const {
    std::lock_guard lock(lock_);
    return static_cast<bool>(displayLink_);
}

SmoothScroller::Snapshot SmoothScroller::snapshot() const {
    std::lock_guard lock(lock_);
    return {glideX_, glideY_, gliding_, inGesture_, running_, streak_, framePeriod_, sentX_, sentY_};
}

void SmoothScroller::addWheelStep(std::uint64_t flags, double vertical, double horizontal, double baseDuration,
                                  double acceleration, double brake) {
    std::lock_guard lock(lock_);
    // Only device-independent modifier bits are kept; they go on every event of the glide.
    flags_ = flags & deviceIndependentModifierMask;
    // A step against the travel still to come ends the gesture and resets the streak. Example:
    // target 120, sent 40, vertical −1 gives a negative product.
    if (gliding_ && (vertical * (glideY_.target - sentY_) < 0 || horizontal * (glideX_.target - sentX_) < 0)) {
        endGestureLocked();
        lastInput_ = 0;
        streak_ = 0;
    }
    double now = env_.clock.uptime().count();
    // If no frame came within stallTime, the glide is dropped rather than continued.
    if (gliding_ && now - lastFrameAt_ > glide::stallTime) endGestureLocked();
    bool continuing = gliding_;

    double interval = now - lastInput_;
    // Steps closer together than streakInterval build a streak capped at highestStreak; a slower
    // step starts again at 1, so counted is 0 for it.
    streak_ = interval < glide::streakInterval ? std::min(streak_ + 1, glide::highestStreak) : 1;
    lastInput_ = now;
    double ramp = glideRamp(interval);
    int counted = std::min(streak_ - 1, glide::highestStreak - 1);
    double step = glide::stepPixels * glideBoost(acceleration, counted, ramp);
    double duration = glideDuration(baseDuration, counted, ramp);
    double exponent = glideExponent(brake);

    // A continuing glide plans from the latest frame time, so the new step joins the curve at the
    // point already sent.
    double t0 = continuing ? std::max(now, frameTime_) : now;
    if (vertical != 0) glideY_ = planGlideStep(glideY_, t0, vertical * step, exponent, duration);
    if (horizontal != 0) glideX_ = planGlideStep(glideX_, t0, horizontal * step, exponent, duration);
    gliding_ = true;

    // A fresh glide resets lastFrameAt_ so the stall check does not fire on it, then starts the
    // link.
    if (!continuing) {
        lastFrameAt_ = now;
        startDisplayLink();
        // The first frame goes out at once, from this thread.
        advanceFrame(now + framePeriod_);
    }
}

void SmoothScroller::startDisplayLink() {
    auto location = env_.input.pointerLocation().value_or(std::make_pair(0.0, 0.0));
    auto display = env_.input.displayWithPoint(location.first, location.second);
    // If the link cannot follow the display under the pointer, a new link replaces it. The old
    // link is stopped later on the global queue, and running_ is cleared so the new one starts
    // below.
    if (display && displayLink_ && !displayLink_->setCurrentDisplay(*display)) {
        if (auto replacement = makeDisplayLink()) {
            auto old = std::move(displayLink_);
            displayLink_ = std::move(replacement);
            running_ = false;
            env_.global.post([old] { old->stop(); });
            displayLink_->setCurrentDisplay(*display);
        }
    }
    if (!displayLink_) return;
    // Keeps the previous period when the link reports none.
    if (double period = displayLink_->actualOutputPeriod(); period > 0) framePeriod_ = period;
    // Also restarts a link that stopped by itself while running_ still says it runs.
    if (!running_ || !displayLink_->isRunning()) {
        running_ = true;
        displayLink_->start();
    }
}

void SmoothScroller::displayLinkFired(double outputTime) {
    std::lock_guard lock(lock_);
    lastFrameAt_ = env_.clock.uptime().count();
    if (gliding_)
        advanceFrame(outputTime);
    else
        stopWhenIdle();
}

void SmoothScroller::advanceFrame(double time) {
    // Frame time never goes backwards, so a link frame older than the immediate first frame cannot
    // pull the position back.
    frameTime_ = std::max(time, frameTime_);
    double dx = glideX_.position(frameTime_) - sentX_;
    double dy = glideY_.position(frameTime_) - sentY_;
    postScrollDelta(dx, dy);
    if (frameTime_ >= glideX_.endTime() && frameTime_ >= glideY_.endTime()) endGestureLocked();
}

void SmoothScroller::postScrollDelta(double dx, double dy) {
    // Whole points come from the rounded total minus the points already sent. Example: positions
    // 0.4 then 0.8; the first frame rounds to 0 and sends nothing, so the next delta is 0.8 and
    // rounds to 1 point.
    std::int64_t ix = roundAway(sentX_ + dx) - sentPointX_;
    std::int64_t iy = roundAway(sentY_ + dy) - sentPointY_;
    // Nothing sent, nothing counted: the fraction carries into the next frame.
    if (ix == 0 && iy == 0) return;
    auto event = pixelScroll();
    event.wheelCount = 2;
    event.wheel1 = clampToInt32(iy);
    event.wheel2 = clampToInt32(ix);
    event.flags = flags_;
    event.continuous = true;
    // The fixed fields carry the exact fractional deltas, the wheel fields whole points; axis 1 is
    // vertical, axis 2 horizontal.
    event.fixed1 = dy;
    event.fixed2 = dx;
    event.phase = inGesture_ ? 2 : 1;
    // A failed post leaves the sent totals as they were, so the next frame sends this travel too
    // and the gesture has not yet begun.
    if (!env_.input.post(event, TapPoint::session)) return;
    inGesture_ = true;
    sentX_ += dx;
    sentY_ += dy;
    sentPointX_ += ix;
    sentPointY_ += iy;
}

void SmoothScroller::endGesture() {
    std::lock_guard lock(lock_);
    endGestureLocked();
}

void SmoothScroller::endGestureLocked() {
    // The closing event goes out only if an event of the gesture was posted.
    if (inGesture_) {
        auto event = pixelScroll();
        event.wheelCount = 2;
        event.continuous = true;
        event.phase = 4;
        env_.input.post(event, TapPoint::session);
    }
    inGesture_ = false;
    gliding_ = false;
    // Plans and totals reset so the next glide starts from zero.
    glideX_ = {};
    glideY_ = {};
    sentX_ = sentY_ = 0;
    sentPointX_ = sentPointY_ = 0;
}

void SmoothScroller::stopWhenIdle() {
    if (!running_ || !displayLink_) return;
    // Marked idle under lock_ now; the link itself is stopped later on the global queue.
    running_ = false;
    std::weak_ptr<SmoothScroller> weak = weak_from_this();
    env_.global.post([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<platform::DisplayLink> link;
        {
            std::lock_guard lock(self->lock_);
            // A glide or restart that happened in between cancels the stop.
            if (self->gliding_ || self->running_) return;
            link = self->displayLink_;
        }
        // Stopped without lock_ held; a frame callback takes lock_.
        if (link) link->stop();
        std::lock_guard lock(self->lock_);
        // A step that arrived between the check and the stop started the link, and this stop
        // halted it again, so it is restarted for that glide.
        if (self->gliding_ && self->displayLink_) {
            self->running_ = true;
            self->displayLink_->start();
        }
    });
}

} // namespace kivo
