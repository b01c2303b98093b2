/*
 * Adds a reduce-motion verb that prints the reduce-motion display option, first setting it on the
 * machine root when given on or off. It also adds a show section, placed at 12, that prints the
 * same option.
 */
#include "Sim.h"

#include "platform/control/AccessibilityControl.h"
#include "platform/core/Machine.h"

#include <iostream>

namespace kivo::sim {
namespace {

void showAccessibility(std::ostream& out) {
    out << "  Reduce motion: " << (platform::reduceMotion() ? "on" : "off") << "\n";
}

// The lambda runs while this file's statics are initialized, so both registrations happen without
// any call from elsewhere.
const bool registered = [] {
    registerVerb({"reduce-motion", "  reduce-motion [on|off]  print or set the reduce-motion display option",
                  [](const std::vector<std::string>& arguments) {
                      // Accepts no argument, or exactly one that is on or off; "yes" or two words
                      // fail before anything changes.
                      if (arguments.size() > 1 ||
                          (arguments.size() == 1 && arguments[0] != "on" && arguments[0] != "off"))
                          throw UsageError("reduce-motion takes on or off");
                      if (arguments.size() == 1)
                          platform::setReduceMotion(platform::machineRoot(), arguments[0] == "on");
                      std::cout << "Reduce motion: " << (platform::reduceMotion() ? "on" : "off") << "\n";
                      return 0;
                  }});
    registerShowSection({12, "Accessibility", showAccessibility});
    return true;
}();
} // namespace
} // namespace kivo::sim
