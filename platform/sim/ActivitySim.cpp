/*
 * Adds a Background activities show section, placed at 62, listing each activity's token, pid,
 * options and quoted reason, or (none) when there are none.
 */
#include "Sim.h"

#include "platform/services/BackgroundActivity.h"

#include <iomanip>
#include <iostream>
#include <sstream>

namespace kivo::sim {
namespace {

void showActivities(std::ostream& out) {
    auto activities = platform::backgroundActivities();
    if (activities.empty()) out << "  (none)\n";
    for (const auto& activity : activities) {
        std::ostringstream options;
        // Formatting in its own stream keeps hex and uppercase off out, so the next pid still
        // prints in decimal; options 255 prints as 0xFF.
        options << "0x" << std::uppercase << std::hex << activity.options;
        out << "  " << activity.token << " pid " << activity.pid << " options " << options.str() << " \""
            << activity.reason << "\"\n";
    }
}

const bool registered = [] {
    registerShowSection({62, "Background activities", showActivities});
    return true;
}();
} // namespace
} // namespace kivo::sim
