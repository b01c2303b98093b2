#pragma once

#include "common/Waiter.h"

#include <ostream>
#include <string>
#include <vector>

// kivo-brightness-helper: reads and sets the hardware brightness of one display, through the system
// brightness service or DDC/CI over the display's I2C channel, and reads and writes single monitor
// controls over DDC/CI. One display per run; one line out on success, one line on standard error and
// status 1 on failure.
namespace kivo::brightnesshelper {

inline constexpr const char* notOnlineMessage = "Display is not online or command is invalid.";
inline constexpr const char* usageMessage =
    "Usage: kivo-brightness-helper probe ID | set ID VALUE [MAX] | controls ID | set-vcp ID CODE VALUE";
inline constexpr const char* invalidValueMessage = "Invalid brightness value.";
inline constexpr const char* invalidDDCMessage = "Invalid DDC command.";
inline constexpr const char* rejectedDDCMessage = "The display rejected the DDC command.";

struct Environment {
    std::ostream& out;
    std::ostream& err;
    // The DDC/CI transport's pauses for a reply and between attempts.
    Waiter& waiter;
};

// Runs one command on the machine (the command-line words, the program name first) and returns the exit
// status.
int runBrightnessCommand(const std::vector<std::string>& words, Environment& environment);

} // namespace kivo::brightnesshelper
