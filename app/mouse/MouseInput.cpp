/*
 * Turns the mouse feature's synthetic events into platform input events and supplies the
 * platform's MouseInputSystem. makeInputEvent copies the common fields, then writes only the
 * fields that belong to the event's kind: the key code for keys, the wheel fields for scrolls, and
 * the button number and click state for everything else. PlatformMouseInput answers each query
 * from a fresh read of the machine's input state. Where it checks the platform's event-source
 * fault, a fault makes it report nothing or false. platformMouseInput hands out one function-local
 * static instance, built on first use.
 */
#include "mouse/MouseInput.h"

#include "platform/core/Machine.h"
#include "platform/services/DisplayLink.h"
#include "platform/services/InputState.h"
#include "platform/services/Workspace.h"

namespace kivo {

using platform::InputEventType;

platform::InputEvent makeInputEvent(const SyntheticEvent& synthetic) {
    platform::InputEvent event;
    event.type = synthetic.type;
    event.flags = synthetic.flags;
    event.x = synthetic.x;
    event.y = synthetic.y;
    switch (synthetic.type) {
    case InputEventType::keyDown:
    case InputEventType::keyUp: event.setIntegerField(platform::inputField::keyboardKeycode, synthetic.keyCode); break;
    case InputEventType::scrollWheel:
        // The unit is always 1 (pixels), because SyntheticEvent's wheel values are in pixels.
        event.setIntegerField(mouseField::scrollUnit, 1);
        event.setIntegerField(mouseField::scrollWheelCount, synthetic.wheelCount);
        event.setIntegerField(platform::inputField::scrollDeltaAxis1, synthetic.wheel1);
        // The axis-2 delta is written only for a two-wheel event, so a one-wheel scroll carries no
        // axis-2 field.
        if (synthetic.wheelCount > 1) event.setIntegerField(platform::inputField::scrollDeltaAxis2, synthetic.wheel2);
        // Fixed-point deltas are set only for continuous scrolls, so a discrete synthetic scroll
        // carries just the integer deltas.
        if (synthetic.continuous) {
            event.setIntegerField(mouseField::scrollIsContinuous, 1);
            event.setDoubleField(mouseField::fixedDeltaAxis1, synthetic.fixed1);
            event.setDoubleField(mouseField::fixedDeltaAxis2, synthetic.fixed2);
        }
        if (synthetic.phase != 0) event.setIntegerField(mouseField::scrollPhase, synthetic.phase);
        break;
    // Every type other than key and scroll is treated as a mouse event, so a button number is
    // always written for it.
    default:
        event.setIntegerField(platform::inputField::mouseButtonNumber, synthetic.button);
        if (synthetic.clickState != 0) event.setIntegerField(mouseField::clickState, synthetic.clickState);
        break;
    }
    return event;
}

namespace {
// An unreadable machine reads as nothing held and the pointer at 0, 0.
platform::InputState inputState() {
    try {
        return platform::readInputState();
    } catch (const platform::MachineError&) {
        return {};
    }
}

class PlatformMouseInput final : public MouseInputSystem {
  public:
    bool post(const SyntheticEvent& event, TapPoint) override {
        // With an event-source fault flagged, no event is made: post returns false and nothing
        // reaches the platform.
        if (platform::inputFault(platform::inputEventSourceFault)) return false;
        auto made = makeInputEvent(event);
        // A scroll event made without a source is made where the pointer is, as the system's own are.
        if (event.type == InputEventType::scrollWheel) {
            auto state = inputState();
            made.x = state.x;
            made.y = state.y;
        }
        platform::postInputEvent(std::move(made));
        return true;
    }
    std::optional<std::uint64_t> hidModifierFlags() override {
        if (platform::inputFault(platform::inputEventSourceFault)) return std::nullopt;
        return inputState().flags;
    }
    // Unlike the neighbouring queries, this one makes no fault check and reads whatever inputState
    // returns.
    bool hidButtonDown(int button) override { return inputState().buttonDown(button); }
    std::optional<std::pair<double, double>> pointerLocation() override {
        if (platform::inputFault(platform::inputEventSourceFault)) return std::nullopt;
        auto state = inputState();
        return std::make_pair(state.x, state.y);
    }
    std::optional<std::uint32_t> displayWithPoint(double x, double y) override {
        return platform::displayWithPoint(x, y);
    }
    std::optional<pid_t> windowOwner(std::int64_t windowNumber) override {
        // A window number that is not among the on-screen windows and a window list that cannot be
        // read both give nothing.
        try {
            for (const auto& window : platform::workspace::onScreenWindows())
                if (window.number == windowNumber) return window.ownerPid;
        } catch (const platform::MachineError&) {
        }
        return std::nullopt;
    }
};
} // namespace

MouseInputSystem& platformMouseInput() {
    // Built on the first call; every caller shares this one instance.
    static PlatformMouseInput instance;
    return instance;
}

} // namespace kivo
