#pragma once

#include <cstdint>
#include <string>

// The HID system's view of the input devices right now: where the pointer is (global top-left space of
// the main display), which mouse buttons and modifier keys are down, and the input faults a machine can
// switch on. State: the machine's "input.json" {"x": 700, "y": 450, "flags": 0, "buttons": 0,
// "faults": {...}} (see platform/state/InputState.h); kivo-sim input move, flags, click and key change it.

namespace kivo::platform {

struct InputState {
    double x = 0, y = 0;
    std::uint64_t flags = 0;
    std::uint32_t buttons = 0; // bit n: mouse button n is held

    bool buttonDown(int button) const { return button >= 0 && button < 32 && ((buttons >> button) & 1u) != 0; }
};

InputState readInputState();

// The input faults: the system refuses new event taps, a tap's run-loop source cannot be made, no
// display link can be made, a display link cannot be moved to another display, no event source (nor
// synthetic event) can be made.
inline constexpr const char* inputTapCreateFault = "tapCreate";
inline constexpr const char* inputTapSourceFault = "tapSource";
inline constexpr const char* inputDisplayLinkCreateFault = "displayLinkCreate";
inline constexpr const char* inputDisplayLinkSwitchFault = "displayLinkSwitch";
inline constexpr const char* inputEventSourceFault = "eventSource";

// Whether a fault is on; an unreadable state has none.
bool inputFault(const std::string& fault);

// Journal event that makes the platform disable every event tap of one process, as it does with a tap
// whose callback is too slow: {"pid"}.
inline constexpr const char* inputDisableTapsEvent = "input.disable-taps";

} // namespace kivo::platform
