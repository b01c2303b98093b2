#pragma once

#include "common/Scheduler.h"
#include "platform/core/Journal.h"
#include "platform/services/DisplayServer.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// The system's private brightness service: reads and sets the backlight level of built-in displays (and
// of any other display it says it can change), and tells the system when a level changed.
//
// State: the machine's "brightness.json" (service "brightness"):
//
//   {
//     "framework": true,                    // false: the service cannot be loaded at all
//     "entryPoints": {                      // false: that entry point is missing
//       "get": true, "set": true, "canChange": true, "changed": true
//     },
//     "displays": {                         // keyed by display identifier in decimal
//       "1": {
//         "level": 0.75,                    // 0 ... 1; null stands for a level that is not finite
//         "accepts": false,                 // a display that is not built-in is driven only when true
//         "getStatus": 0,                   // non-zero: every read is refused with this status
//         "setStatus": 0                    // non-zero: every new level is refused with this status
//       }
//     }
//   }
//
// A display that is not connected and online is never driven. A built-in display without an entry has
// level 1. Events: "brightness.changed" {"display": ID, "level": LEVEL} when the changed entry point is
// called, or kivo-sim sets a level.

namespace kivo::platform {

inline constexpr const char* brightnessService = "brightness";
inline constexpr const char* brightnessChangedEvent = "brightness.changed";

using BrightnessStatus = std::int32_t;
inline constexpr BrightnessStatus brightnessSuccess = 0;
// The display is not one the service drives (not online, or neither built-in nor accepted).
inline constexpr BrightnessStatus brightnessUnsupportedDisplay = 0x2C7;
// A level that is not a number.
inline constexpr BrightnessStatus brightnessBadArgument = 0x2C2;
// The service failed: the machine cannot tell it the display or its level.
inline constexpr BrightnessStatus brightnessFailure = 0x2BC;

// The service's entry points as a process finds them when it loads the service; a missing one is an
// empty function. Each call reads the machine's current state.
struct BrightnessServiceEntryPoints {
    std::function<BrightnessStatus(DisplayID, float* level)> getBrightness;
    std::function<BrightnessStatus(DisplayID, float level)> setBrightness;
    std::function<bool(DisplayID)> canChangeBrightness;
    std::function<void(DisplayID, double level)> brightnessChanged;
};

// Loads the service on the given machine (machineRoot() without one). A missing framework leaves every
// entry point empty; a state that cannot be read leaves every one present, and each call then fails
// with brightnessFailure (canChange answers false) while it cannot be read.
BrightnessServiceEntryPoints loadBrightnessService(const std::filesystem::path& root);
BrightnessServiceEntryPoints loadBrightnessService();

// Delivers "brightness.changed" events of any process on the scheduler.
JournalSubscription subscribeBrightnessChanges(Scheduler& deliverOn,
                                               std::function<void(DisplayID display, double level)> observer);

// What the service keeps for a display, for kivo-sim and tests; changes are in BrightnessServiceControl.h.
struct BrightnessServiceDisplay {
    std::optional<double> level; // nothing when not finite
    bool accepts = false;
    BrightnessStatus getStatus = 0;
    BrightnessStatus setStatus = 0;
};
BrightnessServiceDisplay brightnessServiceDisplay(const std::filesystem::path& root, DisplayID id);
// "framework", "get", "set", "canChange" or "changed".
bool brightnessServicePartPresent(const std::filesystem::path& root, const std::string& part);

} // namespace kivo::platform
