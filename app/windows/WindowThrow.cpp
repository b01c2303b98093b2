// Window Throw: two listen-only taps on the main loop (modifier changes, and pointer movement while a
// modifier is down), the gesture that turns a hold and a flick into a sector's action, the overlay, and
// the monitoring timer that re-enables the taps or polls when they cannot run.
#include "windows/WindowManager.h"

#include "core/input/ModifierFlags.h"

#include "platform/core/Machine.h"
#include "platform/services/InputState.h"
#include "platform/services/Privacy.h"

namespace kivo {

namespace {
using platform::InputEventType;
// Any modifier at all turns pointer tracking on, not just the Throw modifiers, so the tap already
// reports moves when the full combination comes together.
constexpr std::uint64_t anyModifier = modifierFlag::mask;

// The event flags each Throw modifier bit stands for: control, option, command, shift.
std::uint64_t heldMask(int modifierMask) {
    // Bits combine: a mask of 5 (1 + 4) asks for both control and command. Other bits are ignored.
    std::uint64_t flags = 0;
    if (modifierMask & 1) flags |= modifierFlag::control;
    if (modifierMask & 2) flags |= modifierFlag::option;
    if (modifierMask & 4) flags |= modifierFlag::command;
    if (modifierMask & 8) flags |= modifierFlag::shift;
    return flags;
}

// A read error counts as no modifier held.
std::uint64_t hardwareFlags() {
    try {
        return platform::readInputState().flags;
    } catch (const platform::MachineError&) {
        return 0;
    }
}
} // namespace

// Cached until screens_ is reset. performAction and the start of each hold reset it.
const std::vector<Screen>& WindowManager::screens() {
    if (!screens_) screens_ = currentScreens();
    return *screens_;
}

// The screen whose frame starts at 0,0. Its height flips event y into screen-frame coordinates.
// With no such screen, events and polls are dropped.
std::optional<double> WindowManager::mainScreenHeight() {
    for (const auto& screen : screens())
        if (screen.frame.x == 0 && screen.frame.y == 0) return screen.frame.height;
    return std::nullopt;
}

bool WindowManager::startThrowTaps() {
    // Existing taps are only re-enabled, and the pointer tap only while tracking. The result is
    // whether the modifier tap ended up enabled.
    if (flagsTap_ && flagsTap_->isValid()) {
        flagsTap_->setEnabled(true);
        if (tracksPointer_ && moveTap_) moveTap_->setEnabled(true);
        return flagsTap_->isEnabled();
    }
    if (flagsTap_) stopThrowTaps();
    // Listen-only: the callback passes each event on unchanged, and does nothing once the manager
    // has marked itself gone.
    auto callback = [this, alive = alive_](const platform::InputEvent& event) -> std::optional<platform::InputEvent> {
        if (*alive) handleTapEvent(event);
        return event;
    };
    using platform::eventMaskBit;
    flagsTap_ = platform::EventTap::create(eventMaskBit(InputEventType::flagsChanged), callback,
                                           platform::TapPlacement::tail, platform::TapMode::listenOnly);
    moveTap_ = platform::EventTap::create(
        eventMaskBit(InputEventType::mouseMoved) | eventMaskBit(InputEventType::leftMouseDragged) |
            eventMaskBit(InputEventType::rightMouseDragged) | eventMaskBit(InputEventType::otherMouseDragged),
        callback, platform::TapPlacement::tail, platform::TapMode::listenOnly);
    // Both taps or neither: a half-made pair is torn down and reported as a failure.
    if (!flagsTap_ || !moveTap_) {
        stopThrowTaps();
        return false;
    }
    for (auto* tap : {&flagsTap_, &moveTap_}) {
        (*tap)->setEnabled(false);
        (*tap)->addToRunLoop(env_.main);
    }
    // Both taps start disabled. The pointer tap is enabled only if a modifier is already held,
    // since no modifier change may arrive to turn it on.
    tracksPointer_ = (hardwareFlags() & anyModifier) != 0;
    moveTap_->setEnabled(tracksPointer_);
    flagsTap_->setEnabled(true);
    return flagsTap_->isEnabled();
}

void WindowManager::stopThrowTaps() {
    for (auto* tap : {&flagsTap_, &moveTap_}) {
        if (*tap) {
            (*tap)->removeFromRunLoop();
            (*tap)->invalidate();
        }
        tap->reset();
    }
    tracksPointer_ = false;
}

// Throw needs both accessibility trust and input monitoring. An error while asking counts as not
// permitted.
bool WindowManager::throwPermitted() {
    bool permitted = false;
    try {
        permitted = platform::accessibilityTrusted();
    } catch (const platform::MachineError&) {
    }
    return permitted && inputMonitoringAllowed();
}

void WindowManager::stopThrowMonitoring() {
    stopThrowTaps();
    tapActive_ = false;
    // The release of a hold the taps no longer see never comes: left alone, the gesture would run at the
    // next key that reaches them once they start again.
    if (gesture_ || wasHeld_ || holdOrigin_) endGesture();
}

void WindowManager::handleTapEvent(const platform::InputEvent& event) {
    // After a timeout the taps are turned back on. A modifier may have gone down while they were
    // off, so tracking is taken from the hardware state.
    if (event.type == InputEventType::tapDisabledByTimeout) {
        log(platform::LogLevel::defaultLevel, "Window Throw tap timed out; re-enabling");
        if ((hardwareFlags() & anyModifier) && !tracksPointer_) tracksPointer_ = true;
        if (flagsTap_ && !flagsTap_->isEnabled()) flagsTap_->setEnabled(true);
        if (tracksPointer_ && moveTap_ && !moveTap_->isEnabled()) moveTap_->setEnabled(true);
        return;
    }
    if (event.type == InputEventType::flagsChanged) {
        bool down = (event.flags & anyModifier) != 0;
        // The pointer tap runs only while some modifier is down, and changes only on a transition.
        if (down != tracksPointer_) {
            tracksPointer_ = down;
            if (moveTap_) moveTap_->setEnabled(down);
        }
    } else if (event.type == InputEventType::mouseMoved || event.type == InputEventType::leftMouseDragged ||
               event.type == InputEventType::rightMouseDragged || event.type == InputEventType::otherMouseDragged) {
        if (!(event.flags & anyModifier)) return;
    } else {
        return;
    }
    auto height = mainScreenHeight();
    if (!height) return;
    // Handling is posted to the main queue rather than done inside the tap callback, with y
    // flipped against the main screen's height.
    Point point{event.x, *height - event.y};
    env_.main.post([this, alive = alive_, flags = event.flags, point] {
        if (*alive) handleThrowEvent(flags, point);
    });
}

// The sector is measured against the screen under the hold's origin, or no screen if the origin
// lies outside every screen. No sector means no action.
std::optional<std::string> WindowManager::throwActionID(Point origin, Point point) {
    auto screen = screenContaining(screens(), origin);
    auto sector = throwSector(screen ? std::optional<Rect>(screen->frame) : std::nullopt, origin, point);
    if (!sector) return std::nullopt;
    return sectors_[static_cast<std::size_t>(*sector)];
}

void WindowManager::hideOverlay() {
    if (env_.overlay) env_.overlay->orderOut();
}

void WindowManager::handleThrowEvent(std::uint64_t flags, Point point) {
    if (!enabled_ || modifierMask_ == 0) return;
    const auto wanted = heldMask(modifierMask_);
    // Extra modifiers do not break a hold: only the wanted bits must all be present.
    if ((flags & wanted) == wanted) {
        if (!wasHeld_) {
            holdOrigin_ = point;
            // Each hold sees the screens as they are as it starts (the Dock may have moved or hidden since);
            // the pointer's moves during it read nothing.
            screens_.reset();
        }
        if (!suppressThrowUntilRelease_) {
            if (!gesture_) {
                Point origin = holdOrigin_.value_or(point);
                bool isTrusted = false;
                try {
                    isTrusted = platform::accessibilityTrusted();
                } catch (const platform::MachineError&) {
                }
                // A gesture starts only with trust and a movable window of positive size under the
                // origin. Otherwise the next event of the same hold tries again from the same
                // origin.
                if (isTrusted)
                    if (auto window = access_.windowUnderPoint(origin);
                        window && WindowAccess::canMoveAndResize(window->element))
                        if (auto frame = WindowAccess::readWindowFrame(window->element);
                            frame && frame->width > 0 && frame->height > 0)
                            gesture_ = ThrowGesture{*window, origin, *frame, std::nullopt, std::nullopt};
            } else {
                auto action = throwActionID(gesture_->origin, point);
                std::optional<Rect> preview;
                // The overlay follows the pointer's screen. Off every screen it is hidden, and no
                // preview is kept.
                if (auto screen = screenContaining(screens(), point)) {
                    if (action) preview = throwPreviewFrame(*action, *screen, gesture_->windowFrame);
                    if (env_.overlay) env_.overlay->show(*screen, preview, gesture_->origin);
                } else {
                    hideOverlay();
                }
                gesture_->actionID = action;
                gesture_->preview = preview;
            }
        }
        wasHeld_ = true;
        return;
    }
    // Releasing the combination lifts the suppression for the next hold.
    suppressThrowUntilRelease_ = false;
    if (wasHeld_) {
        hideOverlay();
        if (gesture_) {
            auto released = throwActionID(gesture_->origin, point);
            // A release outside every sector falls back to the last previewed action.
            auto action = released ? released : gesture_->actionID;
            log(platform::LogLevel::info, "Window Throw release: origin=" + describe(gesture_->origin) +
                                              ", point=" + describe(point) + ", release=" + released.value_or("none") +
                                              ", preview=" + gesture_->actionID.value_or("none"));
            // The gesture is cleared before the action runs, so the action works from a copy.
            auto gesture = *gesture_;
            gesture_.reset();
            if (action) {
                std::optional<Rect> preview;
                if (auto screen = screenContaining(screens(), point))
                    preview = throwPreviewFrame(*action, *screen, gesture.windowFrame);
                performAction(*action, gesture.window, preview);
            }
        }
        holdOrigin_.reset();
    }
    wasHeld_ = false;
}

void WindowManager::startTimer(bool fast) {
    // Restarting happens only on a change of rate: 30 ticks a second while polling, one a second
    // while the taps run.
    if (timer_.isRunning() && timerFast_ == fast) return;
    timerFast_ = fast;
    timer_.start(Seconds(fast ? 1.0 / 30 : 1.0), [this] { timerTick(); });
}

// Losing permission stops monitoring and ends any hold. Once a second the taps are re-enabled and
// checked. A full restart is tried at most every 5 seconds, and the timer runs fast while the taps
// are down.
void WindowManager::timerTick() {
    if (!enabled_ || modifierMask_ == 0) return;
    if (!throwPermitted()) {
        stopThrowMonitoring();
        return;
    }
    const double now = env_.main.clock().uptime().count();
    if (now - lastTapRecoveryCheck_ >= 1.0) {
        lastTapRecoveryCheck_ = now;
        if (flagsTap_ && !flagsTap_->isEnabled()) flagsTap_->setEnabled(true);
        if (tracksPointer_ && moveTap_ && !moveTap_->isEnabled()) moveTap_->setEnabled(true);
        tapActive_ = flagsTap_ && flagsTap_->isValid() && flagsTap_->isEnabled();
        if (tapActive_) {
            startTimer(false);
        } else {
            if (now - lastTapStartAttempt_ >= 5.0) {
                lastTapStartAttempt_ = now;
                tapActive_ = startThrowTaps();
            }
            startTimer(!tapActive_);
        }
    }
    // Without working taps, the current input state is polled and fed through the same path as tap
    // events.
    if (!tapActive_) {
        auto state = platform::InputState{};
        try {
            state = platform::readInputState();
        } catch (const platform::MachineError&) {
        }
        auto height = mainScreenHeight();
        if (height) handleThrowEvent(state.flags, {state.x, *height - state.y});
    }
}

} // namespace kivo
