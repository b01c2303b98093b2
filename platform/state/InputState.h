#pragma once

namespace kivo::platform {

// The input devices' live state and the input faults ("input.json"):
//
//   {
//     "x": 700, "y": 450,            // pointer location; absent: 0, 0
//     "flags": 131072,               // modifier flags of the keys held now
//     "buttons": 5,                  // bit n set: mouse button n is held (as the HID system sees it)
//     "faults": {                    // absent or false: none (the names are in services/InputState.h)
//       "tapCreate": true, "tapSource": true, "displayLinkCreate": true, "displayLinkSwitch": true,
//       "eventSource": true
//     }
//   }
//
// kivo-sim keeps the pointer, the flags and the buttons current as it moves, presses and clicks.
inline constexpr const char* inputService = "input";

} // namespace kivo::platform
