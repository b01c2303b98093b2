/*
 * Filters scroll-wheel and extra-button events of the chosen mice on a tap thread, while settings
 * change on the main thread. The main thread builds an immutable MouseTapConfiguration and swaps
 * its pointer in under a lock; the tap thread takes that pointer once per event and reads it
 * without locking. Buttons go to the binding machine, which may drop them. Plain wheel steps go to
 * the smooth scroller; other scroll events have their deltas scaled for speed and inversion. start
 * installs the tap after filling the mouse ids, and starts the turbo clicker when it is enabled.
 */
#include "mouse/MouseEventTap.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kivo {

using platform::InputEvent;
using platform::InputEventType;

bool MouseTapConfiguration::manages(std::uint64_t sender) const {
    // mouseIDs must be sorted for binary_search; refreshMouseIDs fills it from a std::set, which
    // keeps that order. A sender of 0 is never managed, and an empty list manages no sender.
    return sender != 0 && std::binary_search(mouseIDs.begin(), mouseIDs.end(), sender);
}

namespace {
std::int64_t scaledInteger(std::int64_t value, double factor) {
    // Rounds half away from zero and saturates: 3 × 1.5 gives 5 and −3 × 1.5 gives −5. A product
    // past the int64 range is pinned to its limit instead of overflowing the cast.
    double scaled = std::round(static_cast<double>(value) * factor);
    if (scaled >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (scaled <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(scaled);
}

// Line delta, the two undocumented integer deltas and the point delta of each axis.
constexpr std::uint32_t integerDeltaFields[2][4] = {
    {platform::inputField::scrollDeltaAxis1, 178, 176, mouseField::pointDeltaAxis1},
    {platform::inputField::scrollDeltaAxis2, 177, 175, mouseField::pointDeltaAxis2}};
constexpr std::uint32_t fixedDeltaFields[2] = {mouseField::fixedDeltaAxis1, mouseField::fixedDeltaAxis2};

bool turboRunning(const MouseEnhancements& record) {
    // Turbo runs when either button has turbo on and turbo is not paused.
    return (record.turboLeftClick || record.turboRightClick) && !record.turboPaused;
}
} // namespace

void scaleScrollField(InputEvent& event, int axis, double factor) {
    // Scales every delta field of one axis that the event carries and leaves absent fields absent.
    // Factors within 0.001 of 1, and NaN or infinite factors, leave the event unchanged. A factor
    // of −1 turns a line delta of 3 into −3 and negates the fixed delta too.
    if (axis != 1 && axis != 2) return;
    if (!std::isfinite(factor) || std::abs(factor - 1) <= 0.001) return;
    for (auto field : integerDeltaFields[axis - 1]) {
        auto it = event.integerFields.find(field);
        if (it != event.integerFields.end()) it->second = scaledInteger(it->second, factor);
    }
    auto fixed = event.doubleFields.find(fixedDeltaFields[axis - 1]);
    if (fixed != event.doubleFields.end()) fixed->second *= factor;
}

// Shared by the main thread and the tap thread. The tap callback holds only a weak pointer, so
// events that arrive after the owner is gone pass through untouched.
struct MouseEventTap::Core {
    Core(MouseInputSystem& input, Scheduler& main, std::shared_ptr<SmoothScroller> scroller)
        : main(main), scroller(std::move(scroller)), bindings(input, [this] { requestTurboToggle(); }) {}

    Scheduler& main;
    std::shared_ptr<SmoothScroller> scroller;

    std::mutex sharedLock;
    // Replaced as a whole by publish and never edited in place, so a snapshot a reader holds stays
    // consistent.
    std::shared_ptr<const MouseTapConfiguration> shared = std::make_shared<MouseTapConfiguration>();
    // Weak, so Core does not keep the tap alive; handle uses it to re-enable a tap that the system
    // disabled.
    std::weak_ptr<platform::EventTap> port; // under sharedLock

    // Main thread only.
    std::function<void()> onTurboToggle;
    // MouseEventTap sets this after construction; requestTurboToggle's posted task reaches Core
    // through it.
    std::weak_ptr<Core> self;

    // Tap thread only.
    ButtonBindingMachine bindings;

    // Copies the pointer under the lock. The caller then reads the snapshot without locking, and
    // the snapshot stays alive while held even after a newer one is published.
    std::shared_ptr<const MouseTapConfiguration> current() {
        std::lock_guard lock(sharedLock);
        return shared;
    }

    void requestTurboToggle() {
        // Never on the tap thread: the controller's answer runs on the main queue.
        main.post([weak = self] {
            if (auto core = weak.lock(); core && core->onTurboToggle) core->onTurboToggle();
        });
    }

    std::optional<InputEvent> handle(const InputEvent& event);
};

std::optional<InputEvent> MouseEventTap::Core::handle(const InputEvent& event) {
    using T = InputEventType;
    // The order matters. Tap-disabled notices are handled first, then events marked as the tap's
    // own pass unchanged, then events from unmanaged senders pass.
    if (event.type == T::tapDisabledByTimeout || event.type == T::tapDisabledByUserInput) {
        std::shared_ptr<platform::EventTap> tap;
        {
            std::lock_guard lock(sharedLock);
            tap = port.lock();
        }
        // The port is copied out under the lock and re-enabled outside it.
        if (tap) tap->setEnabled(true);
        return event;
    }
    if (event.isOwnEvent()) return event;
    const std::uint64_t sender = event.senderID;
    auto config = current();
    if (!config->manages(sender)) return event;
    const auto& record = config->enhancements;

    if (event.type == T::otherMouseDown || event.type == T::otherMouseUp) {
        auto button = event.integerField(platform::inputField::mouseButtonNumber);
        ButtonBindingMachine::Verdict verdict;
        if (event.type == T::otherMouseDown) {
            // settings points into the snapshot held by config, which lives until this handler
            // returns.
            BindingSettings settings{&config->bindings, record.turboLeftClick, record.turboRightClick,
                                     record.turboToggleButton};
            verdict = bindings.press(button, event.x, event.y, settings);
        } else {
            verdict = bindings.release(button, event.x, event.y);
        }
        if (verdict == ButtonBindingMachine::Verdict::drop) return std::nullopt;
        return event;
    }
    if (event.type != T::scrollWheel) return event;

    const auto& tuning = config->tuning;
    // Only plain wheel steps are smoothed: not continuous, and with no scroll or momentum phase.
    // With speed 2 and vertical inversion, a line delta of 1 becomes −2 for the scroller, and the
    // original event is dropped.
    if (record.smoothScrollEnabled && event.integerField(mouseField::scrollIsContinuous) == 0 &&
        event.integerField(mouseField::scrollPhase) == 0 && event.integerField(mouseField::momentumPhase) == 0) {
        double vertical = tuning.verticalScrollSpeed *
                          static_cast<double>(event.integerField(platform::inputField::scrollDeltaAxis1));
        double horizontal = tuning.horizontalScrollSpeed *
                            static_cast<double>(event.integerField(platform::inputField::scrollDeltaAxis2));
        if (tuning.invertVerticalScroll) vertical = -vertical;
        if (tuning.invertHorizontalScroll) horizontal = -horizontal;
        // A step whose scaled deltas are both zero is not swallowed; it falls through to plain
        // scaling.
        if (vertical != 0 || horizontal != 0) {
            scroller->addWheelStep(event.flags, vertical, horizontal, record.scrollDuration, record.scrollAcceleration,
                                   record.scrollBrake);
            return std::nullopt;
        }
    }
    double verticalFactor = tuning.invertVerticalScroll ? -tuning.verticalScrollSpeed : tuning.verticalScrollSpeed;
    double horizontalFactor =
        tuning.invertHorizontalScroll ? -tuning.horizontalScrollSpeed : tuning.horizontalScrollSpeed;
    InputEvent changed = event;
    scaleScrollField(changed, 1, verticalFactor);
    scaleScrollField(changed, 2, horizontalFactor);
    // The HID scroll values are multiplied directly, without the near-1 or finite check that
    // scaleScrollField applies.
    if (auto it = changed.doubleFields.find(mouseField::hidScrollY); it != changed.doubleFields.end())
        it->second *= verticalFactor;
    if (auto it = changed.doubleFields.find(mouseField::hidScrollX); it != changed.doubleFields.end())
        it->second *= horizontalFactor;
    return changed;
}

// turbo_ is built from members of env_, so env_ must already hold the moved environment when
// turbo_ is constructed.
MouseEventTap::MouseEventTap(std::string selectionID, MouseEventTapEnvironment environment)
    : selectionID_(std::move(selectionID)), env_(std::move(environment)),
      turbo_(TurboClickerEnvironment{env_.input, env_.tapThread, env_.turboQueue, env_.processID, env_.uniform}) {
    scroller_ = SmoothScroller::create({env_.input, env_.clock, env_.linkThread, env_.global, env_.makeLink});
    core_ = std::make_shared<Core>(env_.input, env_.main, scroller_);
    // Set only once the shared_ptr exists, since a weak pointer to Core cannot be formed before
    // that.
    core_->self = core_;
}

MouseEventTap::~MouseEventTap() { stop(); }

std::shared_ptr<const MouseTapConfiguration> MouseEventTap::configuration() const { return core_->current(); }

void MouseEventTap::publish(const std::function<void(MouseTapConfiguration&)>& change) {
    // The new snapshot is built outside the lock; only the pointer swap is inside it.
    auto next = std::make_shared<MouseTapConfiguration>(*core_->current());
    change(*next);
    std::shared_ptr<const MouseTapConfiguration> old;
    {
        std::lock_guard lock(core_->sharedLock);
        old = std::exchange(core_->shared, std::move(next));
    }
}

void MouseEventTap::setOnTurboToggle(std::function<void()> callback) { core_->onTurboToggle = std::move(callback); }

std::optional<InputEvent> MouseEventTap::handleEvent(const InputEvent& event) { return core_->handle(event); }

bool MouseEventTap::start() {
    // Returns true at once when the tap is already running. Mouse ids are refreshed before the tap
    // exists, so the first event already sees the selection.
    if (port_) return true;
    refreshMouseIDs();
    std::weak_ptr<Core> weak = core_;
    auto tap = platform::EventTap::create(platform::eventMaskBit(InputEventType::scrollWheel) |
                                              platform::eventMaskBit(InputEventType::otherMouseDown) |
                                              platform::eventMaskBit(InputEventType::otherMouseUp),
                                          [weak](const InputEvent& event) -> std::optional<InputEvent> {
                                              auto core = weak.lock();
                                              if (!core) return event;
                                              return core->handle(event);
                                          });
    // A tap that cannot be created, or that gets no run loop source, leaves port_ empty and start
    // returns false, so a later start tries again.
    if (!tap) return false;
    if (!tap->createRunLoopSource()) {
        tap->invalidate();
        return false;
    }
    port_ = std::move(tap);
    {
        std::lock_guard lock(core_->sharedLock);
        core_->port = port_;
    }
    // The button state belongs to the tap thread, so it is cleared there, before the first event.
    auto core = core_;
    // The task holds its own shared_ptr, so Core stays alive until the reset has run.
    env_.tapThread.post([core] { core->bindings.reset(); });
    port_->addToRunLoop(env_.tapThread);
    port_->setEnabled(true);
    if (turboRunning(enhancements_)) turbo_.start();
    return true;
}

void MouseEventTap::stop() {
    // Turbo and the scroll gesture are stopped even when no tap is running. The port is removed
    // from the run loop before it is invalidated.
    turbo_.stop();
    scroller_->endGesture();
    if (!port_) return;
    port_->removeFromRunLoop();
    port_->invalidate();
    port_.reset();
}

void MouseEventTap::setProfile(const MouseProfile& profile) {
    // Only the tuning and bindings of the default configuration reach the tap; the whole profile
    // is kept in profile_.
    profile_ = profile;
    publish([&](MouseTapConfiguration& config) {
        config.tuning = profile.defaultConfiguration.tuning;
        config.bindings = profile.defaultConfiguration.bindings;
    });
}

void MouseEventTap::update(const MouseEnhancements& record) {
    // Turning smooth scrolling off ends any glide in progress before the new record is published.
    // Turbo then gets the new settings before syncTurbo decides whether it runs.
    if (!record.smoothScrollEnabled) scroller_->endGesture();
    enhancements_ = record;
    publish([&](MouseTapConfiguration& config) { config.enhancements = record; });
    turbo_.updateSettings(record);
    syncTurbo();
}

void MouseEventTap::syncTurbo() {
    // Does nothing while no tap is running; start applies the same rule when it installs one.
    if (!port_) return;
    if (turboRunning(enhancements_))
        turbo_.start();
    else
        turbo_.stop();
}

void MouseEventTap::refreshMouseIDs() {
    // The id set is empty for the all-mice selection, when there is no serviceIDs provider, or
    // when the provider throws. The same set goes to the published configuration, to mouseIDs_ and
    // to the turbo clicker's allowed senders.
    std::set<std::uint64_t> ids;
    if (selectionID_ != allConnectedMiceID && env_.serviceIDs) {
        try {
            ids = env_.serviceIDs(selectionID_);
        } catch (const std::exception&) {
            ids.clear();
        }
    }
    mouseIDs_ = ids;
    publish([&](MouseTapConfiguration& config) { config.mouseIDs.assign(ids.begin(), ids.end()); });
    turbo_.setAllowedSenders(std::move(ids));
}

void MouseEventTap::handleDeviceChange() {
    // Ignored while stopped. A glide in progress is ended before the ids change, and any tap the
    // system disabled is turned back on.
    if (!port_) return;
    scroller_->endGesture();
    refreshMouseIDs();
    reenableTaps();
}

void MouseEventTap::reenableTaps() {
    if (port_ && !port_->isEnabled()) port_->setEnabled(true);
    // The turbo clicker's tap, when it has one, is re-enabled the same way.
    if (const auto& turboPort = turbo_.port(); turboPort && !turboPort->isEnabled()) turboPort->setEnabled(true);
}

} // namespace kivo
