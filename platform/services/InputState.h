#pragma once

#include <cstdint>

// The HID system's view of the input devices right now: where the pointer is (global top-left space of
// the main display) and which modifier keys are down. State: the machine's "input.json"
// {"x": 700, "y": 450, "flags": 0}; kivo-sim input move and input flags change it.

namespace kivo::platform {

struct InputState {
    double x = 0, y = 0;
    std::uint64_t flags = 0;
};

InputState readInputState();

} // namespace kivo::platform
