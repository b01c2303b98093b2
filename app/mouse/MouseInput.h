#pragma once

#include "core/input/ModifierFlags.h"
#include "platform/services/EventTaps.h"

#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <utility>

namespace kivo {

// Event fields the mouse taps read and write beyond the ones EventTaps.h names.
namespace mouseField {
inline constexpr std::uint32_t clickState = 1;
inline constexpr std::uint32_t scrollIsContinuous = 88;
inline constexpr std::uint32_t windowUnderPointer = 91;
inline constexpr std::uint32_t fixedDeltaAxis1 = 93;
inline constexpr std::uint32_t fixedDeltaAxis2 = 94;
inline constexpr std::uint32_t pointDeltaAxis1 = 96;
inline constexpr std::uint32_t pointDeltaAxis2 = 97;
inline constexpr std::uint32_t scrollPhase = 99;
inline constexpr std::uint32_t momentumPhase = 123;
inline constexpr std::uint32_t scrollUnit = 200; // 0 lines, 1 pixels, as the event was made
inline constexpr std::uint32_t scrollWheelCount = 201;
// The attached HID event's scroll values.
inline constexpr std::uint32_t hidScrollX = 0x60000;
inline constexpr std::uint32_t hidScrollY = 0x60001;
} // namespace mouseField

// The modifier flags synthetic clicks carry: shift, control, option, command.
inline constexpr std::uint64_t deviceIndependentModifierMask = modifierFlag::mask;

// Where a synthetic event enters: clicks and keys at the HID tap point, scrolls at the session's.
enum class TapPoint { hid, session };

// A synthetic event as the mouse feature makes it. Only the fields of its kind count.
struct SyntheticEvent {
    platform::InputEventType type = platform::InputEventType::otherMouseDown;
    std::uint64_t flags = 0;
    double x = 0;
    double y = 0;
    std::int64_t button = 0;     // mouse events
    std::int64_t keyCode = 0;    // key events
    std::int64_t clickState = 0; // mouse events; 0 leaves the field unset
    // Scroll events, in pixels.
    int wheelCount = 0;
    std::int32_t wheel1 = 0;
    std::int32_t wheel2 = 0;
    double fixed1 = 0;
    double fixed2 = 0;
    bool continuous = false;
    std::int64_t phase = 0; // 0 leaves the field unset
};

// The system services the mouse taps use to post and to ask about the input devices. The platform's
// implementation posts every event with the own-event marker; tests count and inspect.
class MouseInputSystem {
  public:
    virtual ~MouseInputSystem() = default;
    // False when the event (or the event source it needs) cannot be made; nothing is posted then.
    virtual bool post(const SyntheticEvent& event, TapPoint at) = 0;
    // The HID system state's modifier flags; nothing when no event source can be made.
    virtual std::optional<std::uint64_t> hidModifierFlags() = 0;
    // Whether the HID system reports the button (0 left, 1 right) down.
    virtual bool hidButtonDown(int button) = 0;
    // The pointer location; nothing when no event can be made to read it.
    virtual std::optional<std::pair<double, double>> pointerLocation() = 0;
    // The display under the point, when exactly one is.
    virtual std::optional<std::uint32_t> displayWithPoint(double x, double y) = 0;
    // The process that owns a window of the window server; nothing when unknown.
    virtual std::optional<pid_t> windowOwner(std::int64_t windowNumber) = 0;
};

// The simulated machine's services.
MouseInputSystem& platformMouseInput();

// The platform event a synthetic event stands for (without the own-event marker, which posting adds).
platform::InputEvent makeInputEvent(const SyntheticEvent& event);

} // namespace kivo
